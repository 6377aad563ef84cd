// Preset and bank layouts of the VST 2.4 .fxp/.fxb files, which Debian's free VST2 headers do
// not declare. The VST3 wrapper writes a bank header of this shape in front of the plug-in's
// state so that hosts can migrate VST2 sessions to the VST3 build.
//
// All fields are big-endian on disk; the writer swaps them. This header is included inside a
// namespace by its user, so it must not include anything itself.

#pragma once

// A bank that stores one opaque chunk: 156 bytes of header, the chunk size, then the chunk
// (160 bytes before the chunk's first byte).
struct fxBank
{
    int chunkMagic;      // 'CcnK'
    int byteSize;        // size of this bank, not counting chunkMagic and byteSize
    int fxMagic;         // 'FxBk' for parameter banks, 'FBCh' for chunk banks
    int version;         // format version, 1 or 2
    int fxID;            // the plug-in's unique ID
    int fxVersion;       // the plug-in's version
    int numPrograms;
    int currentProgram;  // version 2 only
    char future[124];

    union
    {
        float params[1]; // 'FxBk': numPrograms programs follow, stored as for .fxp files
        struct
        {
            int size;    // chunk size in bytes
            char chunk[8];
        } data;
    } content;
};

// A single program, as stored in .fxp files.
struct fxProgram
{
    int chunkMagic;      // 'CcnK'
    int byteSize;
    int fxMagic;         // 'FxCk' for parameter programs, 'FPCh' for chunk programs
    int version;
    int fxID;
    int fxVersion;
    int numParams;
    char prgName[28];

    union
    {
        float params[1];
        struct
        {
            int size;
            char chunk[8];
        } data;
    } content;
};

static_assert (sizeof (int) == 4, "the preset layouts need 32-bit ints");
static_assert (__builtin_offsetof (fxBank, content) + sizeof (int) == 160, "bank header is 160 bytes before the chunk");
