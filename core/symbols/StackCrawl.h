// Symbol lookup and stack capture in one include: the symbol table and its
// loaders, lookup and demangling, and the frame collectors and stack texts.
#pragma once

#include "core/symbols/CallStack.h"
#include "core/symbols/CollectFrames.h"
#include "core/symbols/Demangler.h"
#include "core/symbols/ElfSymbols.h"
#include "core/symbols/MachOSymbols.h"
#include "core/symbols/PseudoTerminal.h"
#include "core/symbols/SymbolLookup.h"
#include "core/symbols/SymbolTable.h"
#include "core/symbols/ThreadStacks.h"
