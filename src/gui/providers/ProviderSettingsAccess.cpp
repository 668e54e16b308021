/*
 * Adapts CSettings to the IProviderSettings interface by forwarding each call, so provider code
 * reads and resets the provider table and switches language without depending on CSettings
 * directly. GetProviders hands back the settings' own table by reference, so edits land in the
 * settings.
 */
#include "ProviderSettingsAccess.h"

#include "Settings.h"

CSettingsProviderAccess::CSettingsProviderAccess(CSettings& settings) : m_settings(settings) {}

IProviderSettings::TProviderTable& CSettingsProviderAccess::GetProviders()
{
    return m_settings.GetProviders();
}

void CSettingsProviderAccess::ResetProviders()
{
    // The file read at start.
    bool bPortable = false;
    const QString& path = m_settings.GetFilePath();
    // With no file path recorded, the reset uses the path that CSettings::GetSettingsFilePath
    // reports instead.
    m_settings.ResetProviders(path.isEmpty() ? CSettings::GetSettingsFilePath(bPortable) : path);
}

QStringList CSettingsProviderAccess::GetLanguages() const
{
    return m_settings.GetTranslationManager().GetLanguages().keys();
}

QString CSettingsProviderAccess::GetCurrentLanguage() const
{
    return m_settings.GetTranslationManager().GetCurrentLanguage();
}

void CSettingsProviderAccess::SetLanguage(const QString& name)
{
    m_settings.GetTranslationManager().SetLanguage(name);
}
