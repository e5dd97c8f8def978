#pragma once
// Menus for the tray icon: items, check items, submenus and separators, assembled into a menu.
// Entries are handles: a submenu put into a menu is that same submenu, so what is appended to it
// later shows there too. Every constructor and change may fail with a text. Build and change
// menus on the main thread; reading one is safe from any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace noru::shell {

class AppHandle;

namespace detail {
struct MenuNode;
struct MenuAccess;
}  // namespace detail

enum class MenuItemKind { Item, CheckItem, Submenu, Separator };

// One entry of a menu. Copyable; copies are the same entry.
class MenuItem {
 public:
  static Result<MenuItem> item(const AppHandle& app, std::string id, std::string text, bool enabled,
                               std::optional<std::string> accelerator);
  static Result<MenuItem> check_item(const AppHandle& app, std::string id, std::string text,
                                     bool enabled, bool checked);
  static Result<MenuItem> submenu(const AppHandle& app, std::string id, std::string text,
                                  bool enabled);
  static Result<MenuItem> separator(const AppHandle& app);

  // A submenu's next entry. Fails for any other kind of entry.
  Status append(const MenuItem& entry) const;

  MenuItemKind kind() const;
  const std::string& id() const;  // empty for a separator

 private:
  friend struct detail::MenuAccess;
  explicit MenuItem(std::shared_ptr<detail::MenuNode> node) : node_(std::move(node)) {}
  std::shared_ptr<detail::MenuNode> node_;
};

// A top-level menu, as the tray icon shows it. Copyable; copies are the same menu.
class Menu {
 public:
  static Result<Menu> with_items(const AppHandle& app, const std::vector<MenuItem>& entries);

  // Puts `entry` before the entry at `index`; `index` equal to the count appends.
  Status insert(const MenuItem& entry, std::size_t index) const;
  // Takes `entry` (that same entry, not one of its id) out of the menu.
  Status remove(const MenuItem& entry) const;

 private:
  friend struct detail::MenuAccess;
  explicit Menu(std::shared_ptr<detail::MenuNode> node) : node_(std::move(node)) {}
  std::shared_ptr<detail::MenuNode> node_;
};

}  // namespace noru::shell
