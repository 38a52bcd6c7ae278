// Whether a text names an address of one of this machine's network
// interfaces that is up, as the address to send multicast from must: the
// socket layer takes any text and a wrong one fails unseen. Any thread.
#pragma once

#include <string>

// True for a dotted IPv4 address of an interface that is up; otherwise
// false, with *problem saying what the text is not and which addresses there are.
bool IsLocalInterfaceAddress(const std::string& text, std::string* problem);
