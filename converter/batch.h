// Many pictures in one run: each operand's picture, or with recursive
// every picture under an operand folder, converted into one folder.
#pragma once

#include "image.h"
#include "making.h"

struct batch_run {
    char **operands;
    int operand_count;
    const char *output_directory;
    bool recursive;
    output_format format;
    making how;           // how pictures are made, where the format is one
    s512_options reading; // kind and palette; the name is each picture's
    int jobs;             // threads converting at once
    bool quiet;           // only failures reported
    bool verbose;         // a line for each picture
};

// Converts them all, reports each failure and, where anything failed, the
// count; ends the process with status 0, 1 where anything failed, or by
// the signal that stopped it.
[[noreturn]] void convert_pictures(const batch_run &run);
