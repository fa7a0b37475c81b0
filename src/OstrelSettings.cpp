#include "OstrelSettings.h"

#include <cstdint>
#include <limits>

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

OstrelSettings::OstrelSettings()
{
    // Only the options: no file is touched before the first use.
    appProperties.setStorageParameters (makeOptions());
}

OstrelSettings::~OstrelSettings()
{
    // A change whose save failed is tried once more; then both sets go.
    appProperties.saveIfNeeded();
    appProperties.closeFiles();
}

juce::PropertiesFile* OstrelSettings::getUserSettings()
{
    // Loads the user's file and the all-users file on the first call.
    return appProperties.getUserSettings();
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
