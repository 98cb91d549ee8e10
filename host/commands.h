// The commands of `qim`, one file each (command_NAME.cpp), and the help that lists them.
#pragma once

#include <string_view>
#include <vector>

#include "host/command_line.h"

namespace qim::host {

extern const Command kInfoCommand, kTopngCommand, kToppmCommand, kTopcxCommand, kFrompngCommand,
    kFromppmCommand, kFrompcxCommand, kFromCommand, kShowCommand, kThumbnailCommand, kHelpCommand;

// In the order 'qim --help' lists them.
const std::vector<const Command*>& commands();
const Command* find_command(std::string_view name);

void print_main_help();
void print_help(const Command& command);
void print_version();

}  // namespace qim::host
