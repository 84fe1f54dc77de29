#pragma once
// The key-value store files of the page (its "settings.json" of preferences): JSON objects in the
// data folder, read when first loaded, changed in memory and written back whole on save. The
// desktop program and the test server share this code.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "core/result.hpp"

namespace cairnote::platform {

class KeyValueStore {
public:
    // Reads `file` when it exists; a missing file is an empty store. A file that is not a JSON
    // object is an error and stays untouched.
    static Result<KeyValueStore> open(std::filesystem::path file);

    std::optional<core::Json> get(std::string_view key) const;
    void set(std::string_view key, const core::Json& value);
    // Writes a temporary file beside the store and renames it over the old one, so a failed
    // save never leaves half a file behind.
    Unit save() const;

    const std::filesystem::path& file() const { return file_; }

private:
    KeyValueStore(std::filesystem::path file, nlohmann::ordered_json values)
        : file_(std::move(file)), values_(std::move(values)) {}

    std::filesystem::path file_;
    nlohmann::ordered_json values_;  // keys stay in the order they were first written
};

// The stores the page has loaded, by the number the page uses to name them.
class KeyValueStores {
public:
    using StoreId = std::uint32_t;

    explicit KeyValueStores(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    // `path` is relative to the data folder and must stay inside it. A path already loaded
    // answers its existing number, with the values as they are in memory.
    Result<StoreId> load(std::string_view path);
    Result<std::optional<core::Json>> get(StoreId id, std::string_view key);
    Unit set(StoreId id, std::string_view key, const core::Json& value);
    Unit save(StoreId id);

private:
    Result<KeyValueStore*> find(StoreId id);

    std::mutex mutex_;
    std::filesystem::path data_dir_;
    std::map<StoreId, KeyValueStore> stores_;
    std::map<std::filesystem::path, StoreId> ids_by_file_;
    StoreId next_id_ = 1;
};

}  // namespace cairnote::platform
