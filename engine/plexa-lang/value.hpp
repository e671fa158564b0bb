#pragma once
// The one value type of Plexa-Pipe. Values behave as deep copies: lists and meshes are held as
// immutable shared objects, so reading a variable or a part never lets two values change each
// other, copying costs nothing, and `a = [a, a]` repeated grows memory linearly, not
// exponentially. Whoever needs to change a mesh clones it first.
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plexa-core/mesh.hpp"

namespace plexa {

struct Value;
using ValueList = std::vector<Value>;

enum class ValueKind : std::uint8_t { Num, Bool, Str, List, Mesh };

struct Value {
    std::variant<double, bool, std::string, std::shared_ptr<const ValueList>, MeshHandle> data;

    Value() : data(0.0) {}
    Value(double x) : data(x) {}
    Value(bool b) : data(b) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(ValueList list) : data(std::make_shared<const ValueList>(std::move(list))) {}
    Value(MeshHandle mesh) : data(std::move(mesh)) {}
    Value(const char* s) : data(std::string(s)) {}
    static Value from_mesh(Mesh mesh) { return Value(MeshHandle(std::make_shared<const Mesh>(std::move(mesh)))); }

    ValueKind kind() const { return static_cast<ValueKind>(data.index()); }
    bool is_num() const { return data.index() == 0; }
    bool is_bool() const { return data.index() == 1; }
    bool is_str() const { return data.index() == 2; }
    bool is_list() const { return data.index() == 3; }
    bool is_mesh() const { return data.index() == 4; }

    double num() const { return std::get<0>(data); }
    bool boolean() const { return std::get<1>(data); }
    const std::string& str() const { return std::get<2>(data); }
    const ValueList& list() const { return *std::get<3>(data); }
    const MeshHandle& mesh() const { return std::get<4>(data); }
};

// Keyword arguments of a call. Ordered by name so that nothing depends on insertion order.
using KeywordArgs = std::map<std::string, Value, std::less<>>;

struct CallArgs {
    ValueList positional;
    KeywordArgs keywords;
};

// A point list value: one List of three Num per point.
Value points_to_value(const std::vector<Vec3>& points);

} // namespace plexa
