#include "OstrelSettings.h"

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
    appProperties.setStorageParameters (makeOptions());
}

OstrelSettings::~OstrelSettings() = default;

bool OstrelSettings::isFirstLaunch() { return true; }
void OstrelSettings::markFirstLaunchDone() {}
void OstrelSettings::resetFirstLaunch() {}
OstrelSettings::WindowSize OstrelSettings::loadWindowSize() { return {}; }
void OstrelSettings::saveWindowSize (int, int) {}
