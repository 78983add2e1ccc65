// One lookup of the public address: pick the service's URL, fetch its page, take the
// address out of the body.
#pragma once

#include <string>

// Leaves url alone when the lookup method is out of range.
void BuildURL(std::string& url);
// An empty address comes with the reason in refusal, when one is asked for.
void ExtractIP(const std::string& body, std::string& address, std::string* refusal = nullptr);
// What one lookup came to, handed from the get thread to the window thread.
struct LookupResult {
    std::string Text; // what the window shows: the address, or the default text
};

// Always returns normally: the address, or the default text when nothing came of it.
// Throws LookupStopped only when the get thread is told to stop.
void IpAddress(LookupResult& result);
