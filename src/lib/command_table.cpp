/*
 * Joins the command rows of the separate areas into one table, built on the first call and shared
 * by later ones. An area's header decides at compile time whether its rows take part.
 */
#include "lib/command_table.h"

#include "lib/shell_commands.h"

// Areas that are being built join the table as soon as their commands header exists.
#if __has_include("sysdeps/commands.h")
#include "sysdeps/commands.h"
#define OSTREL_AREA_SYSDEPS 1
#endif
#if __has_include("net/commands.h")
#include "net/commands.h"
#define OSTREL_AREA_NET 1
#endif
#if __has_include("archive/commands.h")
#include "archive/commands.h"
#define OSTREL_AREA_ARCHIVE 1
#endif

#include <vector>

namespace ostrel {

std::span<const CommandRow> command_table() {
  // Static storage keeps the returned span valid after the call; the const vector never
  // reallocates under it.
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> all;
    auto add = [&](std::span<const CommandRow> area) { all.insert(all.end(), area.begin(), area.end()); };
    add(shell_commands::commands());
#ifdef OSTREL_AREA_SYSDEPS
    add(sysdeps::commands());
#endif
#ifdef OSTREL_AREA_NET
    add(net::commands());
#endif
#ifdef OSTREL_AREA_ARCHIVE
    add(archive::commands());
#endif
    return all;
  }();
  return rows;
}

}  // namespace ostrel
