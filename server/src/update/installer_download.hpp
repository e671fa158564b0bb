#pragma once
// The installer of a new version, streamed into the user's Downloads folder through a ".part"
// file by one background job at a time, which reports only through the UpdateStatus.
#include <filesystem>
#include <string>

#include "core/handler.hpp"

namespace zarn {

// Where installers go: HOME/Downloads, else USERPROFILE/Downloads, else the temporary folder.
std::filesystem::path installer_download_folder();

// The work of POST /api/update/download: the URL and file name checked, the "downloading" record
// stored and the job started, unless one runs (then its record is the answer).
Awaitable<Reply> start_installer_download(const Json& body);

// The job: GET `address` into `part`, renamed to `final_path` when complete; ends by writing the
// "ready" or "error" record.
Awaitable<void> run_installer_download_job(std::string address, std::string file_name,
                                           std::filesystem::path part, std::filesystem::path final_path);

} // namespace zarn
