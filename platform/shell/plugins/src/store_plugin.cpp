/*
 * Answers a page's calls on key-value stores kept as JSON files. Each operation is a small act
 * wrapped by over_store, which hands the call to answer_off_thread; there the path argument is
 * checked, the store is opened through the application handle, and the act then runs on it. A
 * failure at one of these steps becomes the answer and the later steps are skipped. No store is
 * held here between calls, so what one call leaves for the next lives in whatever open_store
 * returns for that path.
 */
#include "call.h"
#include "shell/plugins/plugins.h"
#include "shell/store.h"

namespace noru::shell {

namespace fs = std::filesystem;

namespace {

using StoreAct = std::function<Result<nlohmann::json>(Store& store, const plugins::Args& args)>;

// Pages reach the stores of the application data folder only: a path that is absolute or
// climbs out of it would let a page read or write any JSON file of the user's.
Result<fs::path> store_path(const plugins::Args& args) {
  auto path = args.path("path");
  if (!path) return path;
  bool climbs = false;
  // The comparison is by whole path component, so "a..b.json" passes, while "x/../prefs.json" is
  // refused although it would end up inside the folder.
  for (const auto& part : *path) climbs = climbs || part == "..";
  // The last test turns away an empty path and one ending in a slash, such as "sub/", since
  // neither names a file to open.
  if (path->is_absolute() || climbs || !path->has_filename())
    return fail(ErrorKind::InvalidInput,
                "invalid args `path` for command `{}`: the store path {} must be relative to the "
                "application data folder",
                args.command(), json::quoted(path->string()));
  return path;
}

// Wraps an act with the steps the operations share. Every call copies the act into its own job, so
// the operation stays usable for later calls while earlier jobs still run.
Operation over_store(StoreAct act) {
  return [act = std::move(act)](PluginCall call) {
    plugins::answer_off_thread(std::move(call),
                               [act](const PluginCall& c) -> Result<nlohmann::json> {
                                 // The namespace given here is what makes error texts name the
                                 // command as store:set rather than set.
                                 const plugins::Args args(c, "store");
                                 auto path = store_path(args);
                                 if (!path) return tl::unexpected(std::move(path.error()));
                                 auto store = c.app.open_store(*path);
                                 // The error kind is passed on and the text gets a prefix, which
                                 // tells a page that opening failed, not the act itself.
                                 if (!store)
                                   return fail(store.error().kind, "Failed to initialize store: {}",
                                               store.error().message);
                                 return act(**store, args);
                               });
  };
}

}  // namespace

Plugin store_plugin() {
  Plugin plugin{.identifier = "store", .settings = nlohmann::json::object(), .ns = "store"};
  auto& ops = plugin.operations;
  // Opening the store in over_store is all the work there is, so the act does nothing and a page
  // gets either null or the path or open error.
  ops["load"] =
      over_store([](Store&, const plugins::Args&) -> Result<nlohmann::json> { return nullptr; });
  ops["get"] = over_store([](Store& store, const plugins::Args& args) -> Result<nlohmann::json> {
    auto key = args.string("key");
    if (!key) return tl::unexpected(std::move(key.error()));
    // A missing key answers null, just as a key holding null does; a page that must tell them
    // apart asks "has".
    return store.get(*key).value_or(nullptr);
  });
  ops["set"] = over_store([](Store& store, const plugins::Args& args) -> Result<nlohmann::json> {
    auto key = args.string("key");
    if (!key) return tl::unexpected(std::move(key.error()));
    // The key is read first, so a call lacking both arguments is told about the key.
    auto value = args.value("value");
    if (!value) return tl::unexpected(std::move(value.error()));
    // The store file's own braces are one level: a deeper value could be saved but not read.
    if (!json::nests_within(*value, json::kMaxDepth - 1))
      return fail(ErrorKind::InvalidInput,
                  "invalid args `value` for command `{}`: the value nests more than {} levels "
                  "deep, deeper than a store file can hold",
                  args.command(), json::kMaxDepth - 1);
    store.set(std::move(*key), std::move(*value));
    return nullptr;
  });
  ops["has"] = over_store([](Store& store, const plugins::Args& args) -> Result<nlohmann::json> {
    auto key = args.string("key");
    if (!key) return tl::unexpected(std::move(key.error()));
    return store.get(*key).has_value();
  });
  ops["delete"] = over_store([](Store& store, const plugins::Args& args) -> Result<nlohmann::json> {
    auto key = args.string("key");
    if (!key) return tl::unexpected(std::move(key.error()));
    // Answers what erase reports: true for a key that was there.
    return store.erase(*key);
  });
  // No store is loaded with defaults, so a reset empties it as a clear does.
  for (const char* name : {"clear", "reset"}) {
    ops[name] = over_store([](Store& store, const plugins::Args&) -> Result<nlohmann::json> {
      store.clear();
      return nullptr;
    });
  }
  ops["keys"] = over_store([](Store& store, const plugins::Args&) -> Result<nlohmann::json> {
    nlohmann::json keys = nlohmann::json::array();
    // Held in a local because items() merely refers to the object: called on a temporary, it would
    // leave the loop reading a destroyed one.
    const nlohmann::json members = store.members();
    // JSON objects iterate sorted by key, not in the order of the sets, so keys, values and
    // entries of an unchanged store line up by index.
    for (const auto& [key, value] : members.items()) keys.push_back(key);
    return keys;
  });
  ops["values"] = over_store([](Store& store, const plugins::Args&) -> Result<nlohmann::json> {
    nlohmann::json values = nlohmann::json::array();
    const nlohmann::json members = store.members();
    for (const auto& [key, value] : members.items()) values.push_back(value);
    return values;
  });
  ops["entries"] = over_store([](Store& store, const plugins::Args&) -> Result<nlohmann::json> {
    nlohmann::json entries = nlohmann::json::array();
    const nlohmann::json members = store.members();
    // A store with a = "x" and b = [1,2] answers [["a","x"],["b",[1,2]]].
    for (const auto& [key, value] : members.items())
      entries.push_back(nlohmann::json::array({key, value}));
    return entries;
  });
  ops["length"] = over_store([](Store& store, const plugins::Args&) -> Result<nlohmann::json> {
    return store.members().size();
  });
  ops["reload"] = over_store([](Store& store, const plugins::Args&) -> Result<nlohmann::json> {
    // Members that were set but not saved give way to what the file holds.
    if (auto st = store.reload(); !st) return tl::unexpected(std::move(st.error()));
    return nullptr;
  });
  ops["save"] = over_store([](Store& store, const plugins::Args&) -> Result<nlohmann::json> {
    if (auto st = store.save(); !st) return tl::unexpected(std::move(st.error()));
    return nullptr;
  });
  return plugin;
}

}  // namespace noru::shell
