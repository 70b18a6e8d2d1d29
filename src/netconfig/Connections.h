// The machine's network connections by the names the DNS commands take. The platform file
// behind this header asks the system afresh on every call (Connections_linux.cpp:
// NetworkManager; Connections_win.cpp: the adapter table and the registry).
#pragma once

#include <string>
#include <vector>

// Empties names, then appends the name of every connection, in the system's order. Empty when
// none was found or the system could not be asked.
void GetConnectionNames(std::vector<std::string>& names);

// The connection name of one adapter (a network device), or "" when it has none.
std::string GetConnectionName(const std::string& adapterName);

// GetConnectionNames with the reason when the system could not be asked: false with a message
// in error (names then empty). True with an empty list means there are no connections.
bool ListConnectionNames(std::vector<std::string>& names, std::string& error);
