#include "OstrelSettings.h"

#include <cstdint>
#include <limits>

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <cstdlib>
 #include <unistd.h>
#endif

int ostrel::readDecimalInt (const juce::String& text) noexcept
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    // Stop growing once past the int range; the sign is applied afterwards.
    constexpr std::int64_t limit = (std::int64_t) std::numeric_limits<int>::max() + 1;
    std::int64_t magnitude = 0;

    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        magnitude = juce::jmin (limit, magnitude * 10 + (c - '0'));

    const auto value = negative ? -magnitude : magnitude;
    return (int) juce::jlimit ((std::int64_t) std::numeric_limits<int>::min(),
                               (std::int64_t) std::numeric_limits<int>::max(),
                               value);
}

//==============================================================================
juce::PropertiesFile::Options OstrelSettings::makeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "OstrelBrisko";
    options.filenameSuffix = ".xml";
    options.folderName = "KESTRANE_AUDIO";
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.processLock = nullptr;
    return options;
}

juce::File ostrel::userConfigFolder()
{
   #if JUCE_LINUX || JUCE_BSD
    // The framework's own lookup reads ~/.config/user-dirs.dirs, never the variable.
    if (const auto* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (xdg));

    return juce::File ("~/.config");
   #else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #endif
}

juce::File OstrelSettings::userSettingsFile()
{
    const auto options = makeOptions();

   #if JUCE_LINUX || JUCE_BSD
    return ostrel::userConfigFolder().getChildFile (options.folderName)
                                     .getChildFile (options.applicationName + options.filenameSuffix);
   #else
    return options.getDefaultFile();
   #endif
}

juce::File OstrelSettings::earlierUserSettingsFile()
{
    const auto options = makeOptions();
    return juce::File ("~").getChildFile (options.folderName)
                           .getChildFile (options.applicationName + options.filenameSuffix);
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// Gives the file a second name, target, unless something already has that
// name (another instance got there first): a hard link, or where the two lie
// on different file systems, a copy beside the target linked into place.
bool linkWithoutReplacing (const juce::File& source, const juce::File& target)
{
    if (::link (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    if (errno == EEXIST)
        return false;

    // The copy is checked whole (a full disk fails the write or its flush):
    // a short copy must never stand in for the file.
    juce::MemoryBlock bytes;

    if (! source.loadFileAsData (bytes))
        return false;

    const auto copy = target.getSiblingFile ("." + target.getFileName() + ".moving-" + juce::String ((int) ::getpid()));
    auto written = false;

    {
        juce::FileOutputStream out (copy);
        written = out.openedOk() && out.setPosition (0) && out.truncate().wasOk()
               && out.write (bytes.getData(), bytes.getSize());
        out.flush();
        written = written && out.getStatus().wasOk();
    }

    const auto linked = written && copy.getSize() == (juce::int64) bytes.getSize()
                     && ::link (copy.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    copy.deleteFile();
    return linked;
}
} // namespace
#endif

juce::File OstrelSettings::findUserSettingsFile()
{
    const auto target = userSettingsFile();

   #if JUCE_LINUX || JUCE_BSD
    const auto earlier = earlierUserSettingsFile();

    if (target.existsAsFile() || ! earlier.existsAsFile() || target == earlier)
        return target;

    // Another instance may be creating the same folders at the same moment,
    // and one of its steps fail ours: a few tries settle it.
    const auto folder = target.getParentDirectory();

    for (int tries = 0; tries < 3 && ! folder.isDirectory(); ++tries)
        folder.createDirectory();

    if (! folder.isDirectory() || ! linkWithoutReplacing (earlier, target))
        return target.existsAsFile() ? target : earlier; // moved by another instance, or not at all

    if (::unlink (earlier.getFullPathName().toRawUTF8()) != 0)
    {
        // The earlier file cannot go: the copy goes instead, and nothing is doubled.
        target.deleteFile();
        return earlier;
    }

    // Only an empty folder is removed.
    ::rmdir (earlier.getParentDirectory().getFullPathName().toRawUTF8());
   #endif

    return target;
}

OstrelSettings::OstrelSettings() = default;

OstrelSettings::~OstrelSettings()
{
    // A change whose save failed is tried once more; then both sets go.
    if (userSettings != nullptr)
        userSettings->saveIfNeeded();

    userSettings = nullptr;
    allUsersSettings = nullptr;
}

juce::PropertiesFile* OstrelSettings::getUserSettings()
{
    // No file is touched before the first use; then both are loaded.
    if (userSettings == nullptr)
    {
        auto allUsers = makeOptions();
        allUsers.commonToAllUsers = true;
        allUsersSettings = std::make_unique<juce::PropertiesFile> (allUsers);

        userSettings = std::make_unique<juce::PropertiesFile> (findUserSettingsFile(), makeOptions());
        userSettings->setFallbackPropertySet (allUsersSettings.get());
    }

    return userSettings.get();
}

std::optional<juce::String> OstrelSettings::readStoredText (const char* key)
{
    auto* settings = getUserSettings();

    for (const juce::PropertySet* set = settings; set != nullptr; set = set->getFallbackPropertySet())
        if (set->containsKey (key))
            return set->getValue (key);

    return std::nullopt;
}

//==============================================================================
bool OstrelSettings::isFirstLaunch()
{
    if (const auto text = readStoredText (kIsFirstLaunchKey))
        return ostrel::readDecimalInt (*text) != 0;

    return true;
}

void OstrelSettings::markFirstLaunchDone()
{
    if (auto* settings = getUserSettings())
    {
        settings->setValue (kIsFirstLaunchKey, false);
        // Also retries a save that failed earlier, even when nothing changed now.
        settings->saveIfNeeded();
    }
}

void OstrelSettings::resetFirstLaunch()
{
    if (auto* settings = getUserSettings())
    {
        settings->setValue (kIsFirstLaunchKey, true);
        settings->saveIfNeeded();
    }
}

OstrelSettings::WindowSize OstrelSettings::loadWindowSize()
{
    WindowSize size;

    if (const auto width = readStoredText (kWindowWidthKey))
        size.width = ostrel::readDecimalInt (*width);

    if (const auto height = readStoredText (kWindowHeightKey))
        size.height = ostrel::readDecimalInt (*height);

    return size;
}

void OstrelSettings::saveWindowSize (int width, int height)
{
    if (width <= 0 || height <= 0)
        return;

    if (auto* settings = getUserSettings())
    {
        settings->setValue (kWindowWidthKey, width);
        settings->setValue (kWindowHeightKey, height);
        settings->saveIfNeeded();
    }
}
