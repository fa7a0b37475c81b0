#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

// The plug-in's state chunk: the parameter tree as XML in the framework's
// binary wrapping (the magic "VC2!", the text's length, the UTF-8 text), with
// the editor's size as two attributes of the root element.
//
// Reading is hardened: a chunk that is cut off, not UTF-8, too large or
// nested too deeply for the framework's XML reader, or that could not be
// saved again within the same limits, is refused as a whole.
namespace ostrel::state
{
// Writes the tree and the editor size. A child that a load shadowed (a
// repeated parameter id, see read) is written with the id it was loaded with.
void write (const juce::ValueTree& state, int editorWidth, int editorHeight, juce::MemoryBlock& destData);

struct Loaded
{
    juce::ValueTree tree;  // ready for the parameters to attach to
    int editorWidth = 0;
    int editorHeight = 0;
};

// The chunk read as a tree of the given type, or nullopt when it is refused
// or its root element is not of that type (compared without letter case).
// Each parameter takes the first child with its id; later children with the
// same id are kept but shadowed (their id replaced by the index of that
// first child). A value that reads as NaN reads as 0. Sizes the chunk does
// not hold take the given defaults.
std::optional<Loaded> read (const void* data, int sizeInBytes, const juce::Identifier& type,
                            const juce::Array<juce::AudioProcessorParameter*>& parameters,
                            int defaultEditorWidth, int defaultEditorHeight);
} // namespace ostrel::state
