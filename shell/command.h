// COMMAND, the DOS prompt: the platform's command interpreter, started at boot as the first process.
//
// It shows "C:\>" with the current directory ("C:\PICS>"), reads each line through DOS buffered input
// (INT 21h 0Ah, which waits with INT 28h and INT 16h as DOS does) and carries it out. A line that names
// a built-in program (with or without .EXE or .COM, in any case) runs it through EXEC with the rest of the
// line as its command tail; COMMAND's PSP is the parent and its environment the master copy. Internal
// commands:
//   DIR [pattern] [/W]   CD|CHDIR [dir]   MD|MKDIR dir   RD|RMDIR dir   DEL|ERASE pattern
//   REN|RENAME pattern name   COPY source [target]   TYPE file   CLS   VER   ECHO [ON|OFF|text]   EXIT
//   MEM   the arena from the MCB chain: one line per block (segment, bytes, owner, what it is), the free
//         bytes and the largest free block
// Everything goes through DOS calls of the machine (pc/dos/calls.h: handle 1 for output, find first/next,
// the file and directory functions, EXEC, 4Dh, 52h and the MCB chain for MEM), so it stays inside drive
// C: and resident programs see it as on a PC. Full names ("Directory of C:\PICS", a copy onto itself)
// are DOS's own, from 60h; a directory that DOS refuses as a path is shown as typed, in capitals.
//
// Start-up: "/C line" in the command tail carries out that one line and ends with its exit code (a
// program's, 0 for an internal command, 1 for an error), without a prompt.
//
// Names: the names COMMAND builds (a found name in the directory of a pattern, a target in a directory)
// start from the directory's full DOS name (60h), so however long the typed spelling of the directory,
// the name is as short as DOS makes it. A name longer than DOS takes is never cut to fit: the call is
// not made and the command answers as for DOS's error 3. A drive other than C: (36h knows no other) is
// "Invalid drive" in every command that takes a path.
//
// COPY: a file is written under a temporary name beside its target (made by DOS with 5Ah, so that DOS
// removes it however the session ends) and renamed onto the target in one step (56h AL=01h) only when
// every source has been read whole, so a join into one of its own
// sources holds every source in order and a failed copy leaves the target as it was. The same file is
// what DOS resolves: one truename, or one identity by 71A6h (two host names of one file). A copy onto
// itself, and a join whose only source is its target, is refused. Sources and targets may be devices:
// COPY CON NAME reads lines up to Ctrl+Z (F6 types it), COPY NAME CON shows the file, NUL takes it all.
//
// COPY joins: sources with '+' (COPY A+B C) or a pattern onto one file are joined in order; a join reads
// its sources as text (each up to its first Ctrl+Z) and ends its target with Ctrl+Z, unless /B says
// binary, and /A and /B apply to the name before them and every later one, as DOS takes them. A join into
// its first source (COPY A+B A, or COPY A+B) adds the others to it; one into a later source is refused
// as DOS refuses it ("Content of destination lost before copy"), before anything is written, and so is
// a join one of whose names finds nothing. A copy of one file is binary and keeps the source's date and
// time.
//
// EXIT ends the first shell too: on this machine that is the end of the session.
#pragma once

#include "pc/dos/programs.h"

namespace qim::shell {

void register_command(pc::ProgramRegistry& programs);

}  // namespace qim::shell
