-- One request of the mix per call, or of one route alone (ROUTES: health, list, get, patch,
-- comma-separated), over the workshops ws-00000000 .. ws-<COUNT-1>; done() prints
-- "requests/s p99_ms errors" on one line for the run script.
local routes = {}
for r in string.gmatch(os.getenv("ROUTES") or "health,list,get,patch", "[^,]+") do routes[#routes + 1] = r end
local count = tonumber(os.getenv("COUNT") or "100")
local n = 0

local function id()
  return string.format("ws-%08x", math.random(0, count - 1))
end

request = function()
  n = n + 1
  local route = routes[(n % #routes) + 1]
  if route == "health" then
    return wrk.format("GET", "/api/health")
  elseif route == "list" then
    return wrk.format("GET", "/api/workshops")
  elseif route == "get" then
    return wrk.format("GET", "/api/workshops/" .. id())
  else
    return wrk.format("PATCH", "/api/workshops/" .. id(), {["Content-Type"] = "application/json"},
      '{"title":"bench ' .. n .. '"}')
  end
end

done = function(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
    summary.errors.status + summary.errors.timeout
  io.write(string.format("RESULT %.0f %.1f %d\n", summary.requests / (summary.duration / 1e6),
    latency:percentile(99) / 1000, errors))
end
