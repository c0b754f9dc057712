// What the file commands hand to the desktop: the freedesktop Trash, the file manager and the
// default handler (GIO and D-Bus; no shell is ever involved).
#pragma once
#include <string>

#include "main/result.hpp"

namespace kelvo {

// Moves the item (a link itself, not its target) to the Trash. An item the Trash refuses is
// reported with the Recycle Bin's sentence and left in place; nothing is ever deleted for good.
Status trash_item(const std::string& path);

// Shows the item in the file manager (org.freedesktop.FileManager1.ShowItems), else opens its
// folder with the default handler.
Status reveal_item(const std::string& path);

// Opens a web link (http://, https://) or an absolute file path with the default handler.
Status open_target(const std::string& target);

}  // namespace kelvo
