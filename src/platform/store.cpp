/*
 * Keeps JSON-object files from the data folder in memory. KeyValueStore reads one file through
 * read_if_exists, edits its object and writes it back whole. KeyValueStores turns page paths into
 * files inside the data folder, opens each file once and gives it a number. Every public registry
 * method takes the same mutex, so calls on all stores run one at a time.
 */
#include "platform/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"

namespace cairnote::platform {

namespace {

// The whole file, or none when it does not exist.
Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from being inherited across exec.
    core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        // Only a missing file counts as empty; any other open error, such as a denied permission,
        // fails the load.
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(AppError::io_errno(errno));
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(content));
}

}  // namespace

Result<KeyValueStore> KeyValueStore::open(std::filesystem::path file) {
    auto content = TRY(read_if_exists(file));
    if (!content) return KeyValueStore(std::move(file), nlohmann::ordered_json::object());
    nlohmann::ordered_json values;
    try {
        values = nlohmann::ordered_json::parse(*content);
    } catch (const nlohmann::json::exception& error) {
        return fail(AppError::json(error.what()));
    }
    // Files holding, for example, [1,2] or 42 parse but are refused, because keys need an object.
    if (!values.is_object())
        return fail(AppError::json(fmt::format("{} does not hold a JSON object", core::path_text(file))));
    return KeyValueStore(std::move(file), std::move(values));
}

std::optional<core::Json> KeyValueStore::get(std::string_view key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return core::Json(*found);
}

void KeyValueStore::set(std::string_view key, const core::Json& value) {
    // An existing key keeps its place and takes the new value; a new key goes last.
    values_[std::string(key)] = nlohmann::ordered_json(value);
}

Unit KeyValueStore::save() const {
    TRY(core::create_dir_all(file_.parent_path()));
    // Indents by two, keeps non-ASCII text as it is, and replaces invalid UTF-8 instead of
    // throwing.
    return core::write_file_atomically(file_, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<KeyValueStores::StoreId> KeyValueStores::load(std::string_view path) {
    auto relative = std::filesystem::path(path).lexically_normal();
    // Normalising first catches escapes hidden in the middle: "a/../../x" becomes "../x" and
    // "a/.." becomes ".", and both are refused, as are absolute paths, empty text and embedded
    // NUL. "prefs/./s.json" is accepted as "prefs/s.json".
    bool inside = !path.empty() && relative.is_relative() && !relative.has_root_name() &&
                  !relative.empty() && *relative.begin() != ".." && relative != "." &&
                  path.find('\0') == std::string_view::npos;
    if (!inside)
        return fail(AppError::invalid_input(fmt::format("store path must lie inside the data folder: {}", path)));
    auto file = data_dir_ / relative;

    // The lookup and the open share one lock, so two loads of the same path cannot get two
    // numbers.
    std::lock_guard lock(mutex_);
    if (auto known = ids_by_file_.find(file); known != ids_by_file_.end()) return known->second;
    auto store = TRY(KeyValueStore::open(file));
    StoreId id = next_id_++;
    stores_.emplace(id, std::move(store));
    ids_by_file_.emplace(std::move(file), id);
    return id;
}

// Takes no lock itself; callers hold mutex_ while they use the returned pointer.
Result<KeyValueStore*> KeyValueStores::find(StoreId id) {
    auto found = stores_.find(id);
    if (found == stores_.end()) return fail(AppError::custom(fmt::format("resource id {} invalid", id)));
    return &found->second;
}

Result<std::optional<core::Json>> KeyValueStores::get(StoreId id, std::string_view key) {
    std::lock_guard lock(mutex_);
    auto store = TRY(find(id));
    return store->get(key);
}

Unit KeyValueStores::set(StoreId id, std::string_view key, const core::Json& value) {
    std::lock_guard lock(mutex_);
    auto store = TRY(find(id));
    store->set(key, value);
    return {};
}

Unit KeyValueStores::save(StoreId id) {
    std::lock_guard lock(mutex_);
    auto store = TRY(find(id));
    return store->save();
}

}  // namespace cairnote::platform
