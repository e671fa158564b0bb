/*
 * Unpacks an archive under one root folder, or only measures it, streaming through libarchive one
 * member at a time. Both paths draw members from next_member and content from each_block, which
 * charge a shared Budget as they go. Extraction also checks each name and link target, makes the
 * path absolute under the root, and notes it in a Trail before the disk changes. Errors travel up
 * as text, and extract_archive then uses the Trail to take away what the run had created.
 */
#include "platform/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "platform/env.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

// Judges the text alone, without looking at the disk. Empty and "." components pass, so "a//b" and
// "./a" are accepted, and only a component that is exactly ".." is refused: "a/..b" passes,
// "a/../b" does not.
bool is_confined_relative_path(std::string_view member) {
    if (member.empty() || member.front() == '/' || member.find('\\') != std::string_view::npos) return false;
    if (member.size() >= 2 && member[1] == ':') return false; // a drive ("C:...")
    std::size_t pos = 0;
    // `<=` lets the last component be looked at even when it is empty: for "a/", pos reaches 2,
    // the size, and substr gives "" there.
    while (pos <= member.size()) {
        std::size_t end = member.find('/', pos);
        if (end == std::string_view::npos) end = member.size();
        if (member.substr(pos, end - pos) == "..") return false;
        pos = end + 1;
    }
    return true;
}

namespace {

// Frees the reader on every return path, along with the entry that next_member handed out, which
// belongs to it.
struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
// The writer is a local of extract_into, so it is closed and freed before extract_archive starts
// removing the created paths.
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadCloser>;

// libarchive may have no text for an error, and its pointer belongs to the handle, so the message
// is copied into a string before the handle goes.
std::string archive_text(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return std::string(what) + ": " + (text ? text : "unknown error");
}

// The member's path without a leading "./" (tar writes "./speech").
std::string member_path(const char* raw) {
    // A null name becomes an empty one, which extract_into skips as a member and refuses as a hard
    // link target. The loop strips repeated prefixes: "././a" gives "a", and "./" gives "".
    std::string p = raw ? raw : "";
    while (p.starts_with("./")) p.erase(0, 2);
    return p;
}

// Accepts whatever compression and format libarchive recognises from the content; the file's
// extension plays no part. The file is read in blocks of 1 MiB.
std::expected<Reader, std::string> open_archive(const fs::path& archive_path) {
    Reader in(archive_read_new());
    archive_read_support_filter_all(in.get());
    archive_read_support_format_all(in.get());
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
        return std::unexpected(archive_text(in.get(), "cannot read " + archive_path.string()));
    return in;
}

// What a run may still write. Every member counts, and a file's declared size counts before any
// of its content is written.
class Budget {
  public:
    explicit Budget(const ExtractLimits& limits) : limits_(limits) {}

    // Counts first and compares after, so with a limit of 2 the third member is refused. The
    // archive's own "./" entry counts too.
    std::optional<std::string> member() {
        if (++members_ > limits_.max_members)
            return fill_template(kUnpackTooManyMembers, {std::to_string(limits_.max_members)});
        return std::nullopt;
    }
    // Only a check: nothing is charged here, because block() charges the content as it arrives and
    // charging both would count it twice. An unset or zero size passes.
    std::optional<std::string> declared(archive_entry* entry) const {
        if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0) return std::nullopt;
        if (fits(static_cast<std::uint64_t>(archive_entry_size(entry)))) return std::nullopt;
        return too_large();
    }
    // Charges the data delivered, not the offsets, so the holes of a sparse file cost nothing
    // here; declared() is what judges its full size.
    std::optional<std::string> block(std::size_t size) {
        if (!fits(size)) return too_large();
        bytes_ += size;
        return std::nullopt;
    }
    std::uint64_t bytes() const { return bytes_; }

  private:
    // bytes_ never exceeds max_bytes, so the subtraction cannot wrap, while bytes_ + size could
    // overflow. With a limit of 100 and 60 used, 40 fits and 41 does not.
    bool fits(std::uint64_t size) const { return size <= limits_.max_bytes - bytes_; }
    std::string too_large() const {
        return fill_template(kUnpackTooLarge, {std::to_string(limits_.max_bytes)});
    }
    ExtractLimits limits_;
    std::uint64_t members_ = 0;
    std::uint64_t bytes_ = 0;
};

// The paths a run creates, noted before each member is written, so that a refused run can take
// them away again without touching what was there before.
class Trail {
  public:
    explicit Trail(fs::path root) : root_(std::move(root)) {}

    // Walks every prefix, because the writer also makes parent folders that the archive does not
    // list: "a/b/c" looks at "a", "a/b" and "a/b/c", in that order, which puts parents before
    // their contents.
    void note(std::string_view member) {
        std::string prefix;
        std::size_t pos = 0;
        while (pos < member.size()) {
            std::size_t end = member.find('/', pos);
            if (end == std::string_view::npos) end = member.size();
            const std::string_view part = member.substr(pos, end - pos);
            pos = end + 1;
            if (part.empty() || part == ".") continue;
            if (!prefix.empty()) prefix += '/';
            prefix.append(part);
            // Each path is judged once, at its first appearance, while the disk still shows the
            // state from before the run.
            if (!seen_.insert(prefix).second) continue;
            std::error_code ec;
            const fs::path p = root_ / prefix;
            // symlink_status does not follow links, so a dangling link that was there before
            // counts as existing and is never listed for removal.
            if (!fs::exists(fs::symlink_status(p, ec))) created_.push_back(p);
        }
    }
    std::vector<fs::path> take() { return std::move(created_); }

  private:
    fs::path root_;
    std::vector<fs::path> created_;
    std::unordered_set<std::string> seen_;
};

// Backwards, so that contents go before their folder: for "a", "a/b" the file "a/b" goes first and
// leaves "a" empty. Errors are dropped, so one path that cannot be removed does not keep the rest,
// and a path noted but never written is no problem.
void remove_in_reverse(const std::vector<fs::path>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec); // a folder only when empty: it holds nothing but what the run made
    }
}

// The next member, counted against the budget; null at the end of the archive.
std::expected<archive_entry*, std::string> next_member(archive* reader, Budget& budget) {
    // The entry belongs to the reader and is reused, so it holds only until the next call.
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader, &entry);
    if (r == ARCHIVE_EOF) return nullptr;
    // libarchive's codes fall as they get worse: a mere warning is let through, while failed and
    // fatal lie below ARCHIVE_WARN.
    if (r < ARCHIVE_WARN) return std::unexpected(archive_text(reader, "broken archive"));
    if (auto refused = budget.member()) return std::unexpected(*refused);
    return entry;
}

// A file's content block by block, each counted against the budget before `take` gets it.
template <class Take>
std::expected<void, std::string> each_block(archive* reader, Budget& budget, const std::string& name,
                                            Take&& take) {
    // The block pointer is libarchive's own buffer, good only until the next read, so `take` must
    // use it at once.
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return std::unexpected(archive_text(reader, "broken archive at " + name));
        if (auto refused = budget.block(size)) return std::unexpected(*refused);
        if (auto taken = take(block, size, offset); !taken) return taken;
    }
}

// Writes as it reads, so a bad member can turn up after others are already on disk. `trail`
// belongs to the caller for that reason: it still holds the created paths when an error is
// returned.
std::expected<ExtractSummary, std::string> extract_into(const fs::path& archive_path, const fs::path& root,
                                                        const ExtractLimits& limits, Trail& trail) {
    auto in = open_archive(archive_path);
    if (!in) return std::unexpected(in.error());

    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    // UNLINK removes an existing file before writing instead of writing into it, so other hard
    // links to the old file keep their content. libarchive's option against absolute paths must
    // stay out: every path passed to the writer is absolute under `root`.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_UNLINK);
    archive_write_disk_set_standard_lookup(out.get());

    Budget budget(limits);
    ExtractSummary summary;
    archive* reader = in->get();
    while (true) {
        auto next = next_member(reader, budget);
        if (!next) return std::unexpected(next.error());
        archive_entry* entry = *next;
        if (!entry) break;

        const std::string name = member_path(archive_entry_pathname(entry));
        // The entry for the archive's own top folder. It has to be skipped before the path check,
        // which refuses an empty name.
        if (name.empty() || name == ".") {
            archive_read_data_skip(reader);
            continue;
        }
        if (!is_confined_relative_path(name)) return std::unexpected("unsafe member path: " + name);
        const mode_t type = archive_entry_filetype(entry);
        // Tested before the type, so a hard link is accepted whatever file type its entry carries.
        if (const char* hard = archive_entry_hardlink(entry)) {
            const std::string to = member_path(hard);
            if (!is_confined_relative_path(to))
                return std::unexpected("unsafe hard link: " + name + " -> " + to);
            // The writer would resolve a relative target against the process's working directory,
            // not against `root`. A symbolic link's text stays as it is, since the system resolves
            // it from the link's own folder.
            archive_entry_set_hardlink(entry, (root / to).c_str());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            // Only links that point down into the folder: a chain of them can never climb out.
            if (!link || !is_confined_relative_path(link))
                return std::unexpected("unsafe symbolic link: " + name + " -> " + (link ? link : ""));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected("unsupported member type: " + name);
        }
        // Before the header is written, so a file declared too large leaves nothing on disk.
        if (type == AE_IFREG)
            if (auto refused = budget.declared(entry)) return std::unexpected(*refused);
        archive_entry_set_pathname(entry, (root / name).c_str());
        // Permissions from the archive, but never set-id bits, and folders always open to their
        // owner (else what the run wrote inside could not be taken away again).
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (type == AE_IFDIR ? 0700 : 0));

        // Must come before the header write, which creates the path; afterwards it would look as
        // if it had been there already.
        trail.note(name);
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return std::unexpected(archive_text(out.get(), "cannot write " + name));
        if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
            auto written = each_block(
                reader, budget, name,
                [&](const void* block, size_t size, la_int64_t offset) -> std::expected<void, std::string> {
                    if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                        return std::unexpected(archive_text(out.get(), "cannot write " + name));
                    return {};
                });
            if (!written) return std::unexpected(written.error());
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return std::unexpected(archive_text(out.get(), "cannot write " + name));
        ++summary.entries;
    }
    // Closing applies the folder times and permissions that libarchive puts off to the end. Done
    // explicitly because the deleter would lose an error.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return std::unexpected(archive_text(out.get(), "cannot finish writing"));
    summary.bytes = budget.bytes();
    return summary;
}

} // namespace

// The two settings fall back separately, and a 0 counts as not given, so it yields the default and
// does not lift the limit.
ExtractLimits extract_limits_setting(std::string_view prefix, const ExtractLimits& defaults) {
    const std::string p(prefix);
    return {env_positive_integer(p + "_MAX_BYTES").value_or(defaults.max_bytes),
            env_positive_integer(p + "_MAX_MEMBERS").value_or(defaults.max_members)};
}

std::expected<ExtractSummary, std::string>
extract_archive(const fs::path& archive_path, const fs::path& target, const ExtractLimits& limits) {
    std::error_code ec;
    // Asked before create_directories, after which the answer would always be yes.
    const bool had_target = fs::exists(fs::symlink_status(target, ec));
    fs::create_directories(target, ec);
    if (ec) return std::unexpected("cannot create " + target.string() + ": " + ec.message());
    // A folder without links on its way, so that the secure-symlink check judges only what the
    // archive adds.
    const fs::path root = fs::canonical(target, ec);
    if (ec) return std::unexpected("cannot open " + target.string() + ": " + ec.message());

    Trail trail(root);
    auto got = extract_into(archive_path, root, limits, trail);
    std::vector<fs::path> created = trail.take();
    if (!got) {
        remove_in_reverse(created);
        // Not recursive: the target goes only when empty, and parent folders made on the way to it
        // stay.
        if (!had_target) fs::remove(root, ec);
        return got;
    }
    got->created = std::move(created);
    return got;
}

// Files that a member replaced were there before, so they are not in `created` and stay in their
// new form.
void remove_extracted(const ExtractSummary& summary) {
    remove_in_reverse(summary.created);
}

// Judges only limits and readability, not paths, links or member types; a caller that needs those
// checked has is_confined_relative_path. `entries` includes the "./" member that extract_archive
// leaves out: "./" and "./a" give 2 here and 1 there.
std::expected<ExtractSummary, std::string> measure_archive(const fs::path& archive_path,
                                                           const ExtractLimits& limits) {
    auto in = open_archive(archive_path);
    if (!in) return std::unexpected(in.error());
    archive* reader = in->get();
    Budget budget(limits);
    ExtractSummary summary;
    while (true) {
        auto next = next_member(reader, budget);
        if (!next) return std::unexpected(next.error());
        archive_entry* entry = *next;
        if (!entry) break;
        if (archive_entry_filetype(entry) == AE_IFREG) {
            if (auto refused = budget.declared(entry)) return std::unexpected(*refused);
            // Unpacks the content and drops it, so the sum rests on real bytes and not just on the
            // declared size.
            auto counted = each_block(
                reader, budget, member_path(archive_entry_pathname(entry)),
                [](const void*, size_t, la_int64_t) { return std::expected<void, std::string>{}; });
            if (!counted) return std::unexpected(counted.error());
        }
        ++summary.entries;
    }
    summary.bytes = budget.bytes();
    return summary;
}

} // namespace zarn
