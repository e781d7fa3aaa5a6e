// lumo-reg: dumps and seeds the sandbox registry ($LUMO_WIN32_ROOT).
//   lumo-reg dump
//   lumo-reg set <ROOT\key\path> <value name> <sz|expand_sz|dword|binary> <data>
//   lumo-reg setkey <ROOT\key\path>
//   lumo-reg delete <ROOT\key\path> [<value name>]
// An empty value name ("") is the key's default value. binary data is hex.
#pragma once

int lumoRegRun(int argc, char** argv);
