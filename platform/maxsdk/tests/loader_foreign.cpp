// Libraries of loader_test that are no plug-ins, in two builds:
//   loader_foreign                      another user's library: its initialiser leaves a mark
//                                       (LUMO_LOADER_FOREIGN_RAN=1 in the environment) wherever
//                                       it is mapped;
//   loader_tokens (LUMO_FIXTURE_TOKENS) nothing but a runpath naming the dynamic loader's tokens
//                                       $LIB and $PLATFORM, so that a test asks the dynamic loader
//                                       what they stand for here (dlinfo RTLD_DI_SERINFO).
#include <stdlib.h>

#ifndef LUMO_FIXTURE_TOKENS
namespace {
__attribute__((constructor)) void leaveMark() { setenv("LUMO_LOADER_FOREIGN_RAN", "1", 1); }
}  // namespace
#endif
