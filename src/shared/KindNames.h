#pragma once

#include <string>

// "a Berkeley DB hash database" for hash, recno, queue and heap; empty for any other type.
std::string KindPhrase(int type);
