#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

// The page and its files, compiled into the plug-in, served to the web view
// from memory.
namespace ostrel::resources
{
using Resource = juce::WebBrowserComponent::Resource;

// The embedded file for a request path below the resource root, with its
// MIME type, or nullopt. The test is case-sensitive and on the path's end, so
// any folder is accepted while a query string, a fragment or a trailing slash
// fails the request. The page itself ("/" or any path ending in index.html)
// starts with a UTF-8 byte-order mark.
std::optional<Resource> serveResource (const juce::String& path);
} // namespace ostrel::resources
