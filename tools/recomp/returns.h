// Where each RTS of a generated function is likely to return: the instructions after the
// JSRs of the same function whose subroutine can reach it. The generated code compares
// the address it pulled with these and jumps straight to the one it finds, and takes the
// switch over the labels for any other (a return address the program changed on the
// stack, a call from another half).
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "analysis.h"

// ---- interface ----------------------------------------------------------------------

// The return points of f's RTS instructions, by the RTS's address (only RTSs that some
// JSR of f can reach are listed).
std::map<uint16_t, std::set<uint16_t>> recomp_find_returns(const recomp_function_t& f);
