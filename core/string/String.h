// Korvanta::String: the core's text functions on caller buffers of UTF-8
// text. Include this for all of them, or the one header a file needs.
// A null text reads as "", sorts first and equals nothing; a bounded write
// keeps at most size - 1 bytes and always terminates.
#pragma once

#include "core/string/Compare.h"
#include "core/string/Copy.h"
#include "core/string/Find.h"
#include "core/string/HashedName.h"
#include "core/string/HttpDate.h"
#include "core/string/MatchWildcard.h"
#include "core/string/Numbers.h"
#include "core/string/Printf.h"
#include "core/string/ReplaceSubstring.h"
#include "core/string/TruncateMiddle.h"
#include "core/string/Utf8.h"
#include "core/string/WideBuffer.h"
