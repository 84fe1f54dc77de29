/*
 * Checks the readers that turn JSON arguments into input records, matching each result or error
 * message as exact text. The show overloads render every record as an ordered JSON object of all
 * its fields, in declaration order. shown wraps a reader into a function returning that dump or
 * "error: " followed by the reader's message, and run parses each case's input and compares. The
 * cases fix the object and array forms, missing, null and repeated keys, type and range errors,
 * length errors, and which fault is reported when several are present.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/inputs.hpp"

namespace cairnote {
namespace {

using core::Json;
using Out = nlohmann::ordered_json;

// Each record is shown as an object of all its fields, so that "not given" reads as null.
Out show(const std::string& text) { return text; }
// One overload per integer width gives each numeric field an exact match, avoiding ambiguous
// conversions into Out.
Out show(std::int64_t number) { return number; }
Out show(std::int32_t number) { return number; }
Out show(std::uint64_t number) { return number; }
Out show(bool flag) { return flag; }
// Declared before the optional template so that template's call can find it for an optional list
// of links. Argument-dependent lookup at instantiation does not search this unnamed namespace, so
// only a declaration visible at the template's definition works.
Out show(const std::vector<model::TaskLinkInput>& links);
template <typename T>
Out show(const std::optional<T>& value) {
    return value ? show(*value) : Out(nullptr);
}
Out show(const model::TaskLinkInput& in) {
    return {{"kind", in.kind}, {"target", in.target}, {"label", show(in.label)}};
}
Out show(const std::vector<model::TaskLinkInput>& links) {
    Out out = Out::array();
    for (const auto& link : links) out.push_back(show(link));
    return out;
}
Out show(const model::NoteInput& in) {
    return {{"title", in.title}, {"content", in.content}, {"folder_id", show(in.folder_id)}};
}
Out show(const model::NoteQuery& in) {
    return {{"folder_id", show(in.folder_id)},
            {"keyword", show(in.keyword)},
            {"page", show(in.page)},
            {"page_size", show(in.page_size)}};
}
Out show(const model::TaskQuery& in) {
    return {{"status", show(in.status)}, {"keyword", show(in.keyword)}, {"priority", show(in.priority)}};
}
Out show(const model::CreateTaskInput& in) {
    return {{"title", in.title},
            {"description", show(in.description)},
            {"priority", show(in.priority)},
            {"important", show(in.important)},
            {"due_date", show(in.due_date)},
            {"remind_before_minutes", show(in.remind_before_minutes)},
            {"links", show(in.links)}};
}
// Every update field is optional, the two clear flags included, so each goes through the optional
// overload.
Out show(const model::UpdateTaskInput& in) {
    return {{"title", show(in.title)},
            {"description", show(in.description)},
            {"priority", show(in.priority)},
            {"important", show(in.important)},
            {"due_date", show(in.due_date)},
            {"clear_due_date", show(in.clear_due_date)},
            {"remind_before_minutes", show(in.remind_before_minutes)},
            {"clear_remind_before_minutes", show(in.clear_remind_before_minutes)}};
}
// api_key is the only field of this record that may be absent.
Out show(const model::AiModelInput& in) {
    return {{"name", in.name},
            {"provider", in.provider},
            {"api_url", in.api_url},
            {"api_key", show(in.api_key)},
            {"model_id", in.model_id}};
}
Out show(const model::NoteTemplateInput& in) {
    return {{"name", in.name}, {"description", in.description}, {"content", in.content}};
}
Out show(const model::WebDavConfig& in) {
    return {{"url", in.url}, {"username", in.username}, {"password", show(in.password)}};
}
// The mode is shown as its text, so expected values are JSON strings such as "merge".
Out show(model::ImportMode mode) { return std::string(model::import_mode_text(mode)); }

using Reader = std::function<std::string(const Json&)>;

// The record as compact JSON, or "error: " and the reader's message.
template <typename T>
Reader shown(core::Parsed<T> (*read)(const Json&)) {
    return [read](const Json& value) {
        auto parsed = read(value);
        // A compact dump, so expected texts carry no spaces and list fields in the order the show
        // overload builds them.
        return parsed ? show(*parsed).dump() : "error: " + parsed.error();
    };
}

// One row: a label for the failure message, the reader to run, the input JSON text and the
// expected output or error.
struct Case {
    const char* name;
    Reader read;
    const char* input;  // JSON text, as the interface sends it
    const char* expected;
};

// Each input is parsed as JSON first; a failing case prints its name and its input.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto value = Json::parse(c.input);
        EXPECT_EQ(c.read(value), c.expected) << c.name << " <- " << c.input;
    }
}

// A note input is an object or a three-element array in field order. title and content must be
// strings, and folder_id is an optional i64 that may be absent or null.
TEST(InputsRead, NoteInput) {
    auto read = shown(model::read_note_input);
    // Faults are found in a fixed order. Present keys are read in byte order and the first bad
    // value is reported, before any check for missing fields; only then is the first missing field
    // in the field table's order named. So {"folder_id":"1","content":"c"} reports the folder's
    // type although title is missing.
    run({
        {"object", read, R"({"title":"t","content":"# c","folder_id":3})", R"({"title":"t","content":"# c","folder_id":3})"},
        {"folder absent", read, R"({"title":"t","content":""})", R"({"title":"t","content":"","folder_id":null})"},
        {"folder null", read, R"({"title":"t","content":"","folder_id":null})", R"({"title":"t","content":"","folder_id":null})"},
        {"unknown key ignored whatever its value", read, R"({"title":"t","content":"c","tags":[1,{"x":null}]})",
         R"({"title":"t","content":"c","folder_id":null})"},
        {"repeated key: the last value counts", read, R"({"title":"a","content":"","title":"b"})",
         R"({"title":"b","content":"","folder_id":null})"},
        {"array form", read, R"(["t","c",null])", R"({"title":"t","content":"c","folder_id":null})"},
        {"missing title", read, R"({"content":"c"})", "error: missing field `title`"},
        {"empty object names the first missing field in table order", read, "{}", "error: missing field `title`"},
        {"required text null", read, R"({"title":null,"content":"c"})", "error: invalid type: null, expected a string"},
        // Keys are read in byte order, so `content` is judged before `title`.
        {"first bad value in key order", read, R"({"title":1,"content":2})",
         "error: invalid type: integer `2`, expected a string"},
        {"bad value wins over a missing field", read, R"({"folder_id":"1","content":"c"})",
         "error: invalid type: string \"1\", expected i64"},
        {"folder id float", read, R"({"title":"t","content":"c","folder_id":1.5})",
         "error: invalid type: floating point `1.5`, expected i64"},
        {"folder id beyond i64", read, R"({"title":"t","content":"c","folder_id":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64"},
        {"array too short", read, R"(["t","c"])", "error: invalid length 2, expected struct NoteInput with 3 elements"},
        {"array too long", read, R"(["t","c",null,1])", "error: invalid length 4, expected fewer elements in array"},
        {"string", read, R"("t")", "error: invalid type: string \"t\", expected struct NoteInput"},
        {"null", read, "null", "error: invalid type: null, expected struct NoteInput"},
        {"boolean", read, "false", "error: invalid type: boolean `false`, expected struct NoteInput"},
    });
}

// Every query field is optional, so {} gives all nulls. page and page_size are usize, so -1 is out
// of range and even 20.0 is refused for being a float. status and priority are i32, where
// 2147483648 is one past the top and -2147483649 one past the bottom.
TEST(InputsRead, Queries) {
    auto note = shown(model::read_note_query);
    auto task = shown(model::read_task_query);
    // The array forms take four positions for a note query and three for a task query. A shorter
    // array names the expected count, a longer one asks for fewer elements, and a nested object
    // reads as a map.
    run({
        {"note query empty", note, "{}", R"({"folder_id":null,"keyword":null,"page":null,"page_size":null})"},
        {"note query full", note, R"({"folder_id":2,"keyword":"周","page":0,"page_size":100})",
         R"({"folder_id":2,"keyword":"周","page":0,"page_size":100})"},
        {"note query nulls", note, R"({"folder_id":null,"keyword":null,"page":null,"page_size":null})",
         R"({"folder_id":null,"keyword":null,"page":null,"page_size":null})"},
        {"negative page", note, R"({"page":-1})", "error: invalid value: integer `-1`, expected usize"},
        {"page as text", note, R"({"page":"1"})", "error: invalid type: string \"1\", expected usize"},
        {"page as float", note, R"({"page_size":20.0})", "error: invalid type: floating point `20.0`, expected usize"},
        {"note query array", note, "[null,null,2,10]", R"({"folder_id":null,"keyword":null,"page":2,"page_size":10})"},
        {"note query empty array", note, "[]", "error: invalid length 0, expected struct NoteQuery with 4 elements"},
        {"note query number", note, "3", "error: invalid type: integer `3`, expected struct NoteQuery"},
        {"task query empty", task, "{}", R"({"status":null,"keyword":null,"priority":null})"},
        {"task query full", task, R"({"status":1,"keyword":"周报","priority":0})",
         R"({"status":1,"keyword":"周报","priority":0})"},
        {"priority float", task, R"({"priority":1.5})", "error: invalid type: floating point `1.5`, expected i32"},
        {"status above i32", task, R"({"status":2147483648})", "error: invalid value: integer `2147483648`, expected i32"},
        {"status below i32", task, R"({"status":-2147483649})", "error: invalid value: integer `-2147483649`, expected i32"},
        {"keyword number", task, R"({"keyword":5})", "error: invalid type: integer `5`, expected a string"},
        {"task query array too long", task, "[null,null,null,null]",
         "error: invalid length 4, expected fewer elements in array"},
        {"task query sequence of two", task, "[0,null]", "error: invalid length 2, expected struct TaskQuery with 3 elements"},
        {"task query map inside", task, R"({"status":{}})", "error: invalid type: map, expected i32"},
    });
}

// A new task needs only a title. links, if present, must be a list whose items are each an object
// or a three-element array, and the first bad item fails the whole read. The array form takes
// seven positions.
TEST(InputsRead, Tasks) {
    auto create = shown(model::read_create_task_input);
    // The update reader makes every field optional and its array form takes eight positions.
    // 4294967296 is two to the 32nd, well beyond i32.
    auto update = shown(model::read_update_task_input);
    // Absent and null links both read as none, but an empty list stays a list. A negative
    // remind_before_minutes such as -5 is read as given.
    run({
        {"create with title only", create, R"({"title":"t"})",
         R"({"title":"t","description":null,"priority":null,"important":null,"due_date":null,)"
         R"("remind_before_minutes":null,"links":null})"},
        {"create links null", create, R"({"title":"t","links":null})",
         R"({"title":"t","description":null,"priority":null,"important":null,"due_date":null,)"
         R"("remind_before_minutes":null,"links":null})"},
        {"create links empty", create, R"({"title":"t","links":[]})",
         R"({"title":"t","description":null,"priority":null,"important":null,"due_date":null,)"
         R"("remind_before_minutes":null,"links":[]})"},
        {"create with everything", create,
         R"({"title":"t","description":"d","priority":0,"important":true,"due_date":"2024-03-08 18:00",)"
         R"("remind_before_minutes":-5,"links":[{"kind":"url","target":"https://a","label":null},["note","1","周报"]]})",
         R"({"title":"t","description":"d","priority":0,"important":true,"due_date":"2024-03-08 18:00",)"
         R"("remind_before_minutes":-5,"links":[{"kind":"url","target":"https://a","label":null},)"
         R"({"kind":"note","target":"1","label":"周报"}]})"},
        {"create array form", create, R"(["t",null,2,false,null,10,[]])",
         R"({"title":"t","description":null,"priority":2,"important":false,"due_date":null,)"
         R"("remind_before_minutes":10,"links":[]})"},
        {"create without title", create, R"({"description":"d"})", "error: missing field `title`"},
        {"important as number", create, R"({"title":"t","important":1})",
         "error: invalid type: integer `1`, expected a boolean"},
        {"links not a list", create, R"({"title":"t","links":"x"})",
         "error: invalid type: string \"x\", expected a sequence"},
        {"links object", create, R"({"title":"t","links":{"kind":"url"}})", "error: invalid type: map, expected a sequence"},
        {"first bad link fails the list", create,
         R"({"title":"t","links":[{"kind":"url","target":"a"},{"kind":"url"}]})", "error: missing field `target`"},
        {"link array too short", create, R"({"title":"t","links":[["url","t"]]})",
         "error: invalid length 2, expected struct TaskLinkInput with 3 elements"},
        {"create array too short", create, R"(["t",null,2,false,null,10])",
         "error: invalid length 6, expected struct CreateTaskInput with 7 elements"},
        {"update empty", update, "{}",
         R"({"title":null,"description":null,"priority":null,"important":null,"due_date":null,"clear_due_date":null,)"
         R"("remind_before_minutes":null,"clear_remind_before_minutes":null})"},
        {"update clear flags", update, R"({"due_date":null,"clear_due_date":true,"clear_remind_before_minutes":false})",
         R"({"title":null,"description":null,"priority":null,"important":null,"due_date":null,"clear_due_date":true,)"
         R"("remind_before_minutes":null,"clear_remind_before_minutes":false})"},
        {"update clear flag as text", update, R"({"clear_due_date":"yes"})",
         "error: invalid type: string \"yes\", expected a boolean"},
        {"update array form", update, R"(["t",null,1,null,null,null,null,null])",
         R"({"title":"t","description":null,"priority":1,"important":null,"due_date":null,"clear_due_date":null,)"
         R"("remind_before_minutes":null,"clear_remind_before_minutes":null})"},
        {"update array too short", update, "[null,null,null,null,null,null,null]",
         "error: invalid length 7, expected struct UpdateTaskInput with 8 elements"},
        {"update remind above i32", update, R"({"remind_before_minutes":4294967296})",
         "error: invalid value: integer `4294967296`, expected i32"},
    });
}

// One reader takes a single link, the other an optional list of them. A three-element array and an
// object with keys in any order both read, and the kind and target are taken as they are.
TEST(InputsRead, TaskLinks) {
    auto one = shown(model::deserialize_task_link_input);
    auto many = shown(model::deserialize_task_link_inputs);
    // A null list reads as none and shows as null, while one bad element fails the whole list.
    run({
        {"array of three", one, R"(["url","https://x",null])", R"({"kind":"url","target":"https://x","label":null})"},
        {"array of two", one, R"(["url","https://x"])", "error: invalid length 2, expected struct TaskLinkInput with 3 elements"},
        // Allowed kinds and non-empty targets are the task commands' checks.
        {"any kind and empty target read", one, R"({"kind":"bogus","target":""})",
         R"({"kind":"bogus","target":"","label":null})"},
        {"missing kind", one, R"({"target":"t"})", "error: missing field `kind`"},
        {"boolean", one, "true", "error: invalid type: boolean `true`, expected struct TaskLinkInput"},
        {"list null", many, "null", "null"},
        {"list in order", many, R"([["path","/a",null],{"label":"L","target":"2","kind":"note"}])",
         R"([{"kind":"path","target":"/a","label":null},{"kind":"note","target":"2","label":"L"}])"},
        {"list of a bad element", many, R"([["path","/a",null],7])",
         "error: invalid type: integer `7`, expected struct TaskLinkInput"},
        {"list as object", many, "{}", "error: invalid type: map, expected a sequence"},
    });
}

// With provider and model_id both missing, provider is named first, in field order. The array form
// takes five positions, so six is too long.
TEST(InputsRead, ModelTemplateAndWebDav) {
    auto ai = shown(model::deserialize_ai_model_input);
    // A template needs all three texts; empty strings are accepted but null is refused.
    auto tpl = shown(model::read_note_template_input);
    // A WebDAV config may leave out its trailing password even in array form, so ["a","u"] reads
    // while ["a"] is refused. A note input's two-element array, by contrast, is refused although
    // its last field is optional too.
    auto dav = shown(model::read_webdav_config);
    run({
        {"ai model without key", ai, R"({"name":"n","provider":"openai","api_url":"u","model_id":"m"})",
         R"({"name":"n","provider":"openai","api_url":"u","api_key":null,"model_id":"m"})"},
        {"ai model array", ai, R"(["n","ollama","u","k","m"])",
         R"({"name":"n","provider":"ollama","api_url":"u","api_key":"k","model_id":"m"})"},
        {"ai model missing model id", ai, R"({"name":"n","provider":"p","api_url":"u"})", "error: missing field `model_id`"},
        {"ai model missing provider and model id", ai, R"({"name":"n","api_url":"u"})", "error: missing field `provider`"},
        {"ai model array too long", ai, R"(["n","p","u",null,"m",1])",
         "error: invalid length 6, expected fewer elements in array"},
        {"ai model key as number", ai, R"({"name":"n","provider":"p","api_url":"u","api_key":1,"model_id":"m"})",
         "error: invalid type: integer `1`, expected a string"},
        {"template with empty texts", tpl, R"({"name":"","description":"","content":""})",
         R"({"name":"","description":"","content":""})"},
        {"template missing description", tpl, R"({"name":"n","content":"c"})", "error: missing field `description`"},
        {"template description null", tpl, R"({"name":"n","description":null,"content":"c"})",
         "error: invalid type: null, expected a string"},
        {"template array too short", tpl, R"(["n"])", "error: invalid length 1, expected struct NoteTemplateInput with 3 elements"},
        {"webdav without password", dav, R"({"url":"https://dav.example/x","username":"u"})",
         R"({"url":"https://dav.example/x","username":"u","password":null})"},
        {"webdav password null", dav, R"({"url":"a","username":"u","password":null})",
         R"({"url":"a","username":"u","password":null})"},
        {"webdav with password", dav, R"({"url":"a","username":"u","password":"p"})",
         R"({"url":"a","username":"u","password":"p"})"},
        {"webdav array without password", dav, R"(["a","u"])", R"({"url":"a","username":"u","password":null})"},
        {"webdav array needs url and user", dav, R"(["a"])",
         "error: invalid length 1, expected struct WebDavConfig with 3 elements"},
        {"webdav missing url", dav, R"({"username":"u"})", "error: missing field `url`"},
        {"webdav string", dav, R"("https://a")", "error: invalid type: string \"https://a\", expected struct WebDavConfig"},
    });
}

// An import mode is a string or a map with one key whose value is null. Names match
// case-sensitively and a map with zero or two keys is refused. A non-null value under the key
// expects unit, and any other JSON type expects string or map.
TEST(InputsRead, ImportMode) {
    auto mode = shown(model::read_import_mode);
    run({
        {"merge", mode, R"("merge")", R"("merge")"},
        {"overwrite", mode, R"("overwrite")", R"("overwrite")"},
        {"object form", mode, R"({"merge":null})", R"("merge")"},
        {"object form overwrite", mode, R"({"overwrite":null})", R"("overwrite")"},
        {"capital letter", mode, R"("Merge")", "error: unknown variant `Merge`, expected `merge` or `overwrite`"},
        {"capital letter as key", mode, R"({"Merge":null})", "error: unknown variant `Merge`, expected `merge` or `overwrite`"},
        {"empty text", mode, R"("")", "error: unknown variant ``, expected `merge` or `overwrite`"},
        {"empty object", mode, "{}", "error: invalid value: map, expected map with a single key"},
        {"two keys", mode, R"({"merge":null,"overwrite":null})", "error: invalid value: map, expected map with a single key"},
        {"key with a value", mode, R"({"merge":1})", "error: invalid type: integer `1`, expected unit"},
        {"number", mode, "1", "error: invalid type: integer `1`, expected string or map"},
        {"null", mode, "null", "error: invalid type: null, expected string or map"},
        {"array", mode, R"(["merge"])", "error: invalid type: sequence, expected string or map"},
    });
}

}  // namespace
}  // namespace cairnote
