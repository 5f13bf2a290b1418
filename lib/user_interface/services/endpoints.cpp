/*
 * Works out which web addresses the programs use, starting from built-in strings and letting an
 * ini file replace them one key at a time. load() picks the file, loadFrom() reads it on top of
 * defaults(), and a value has to pass its check before it replaces a default. A missing file or a
 * rejected value therefore still leaves a complete set.
 */
#include "endpoints.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace hv
{
namespace gui
{

namespace
{

bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// Accepts dot-separated labels of letters, digits and inner hyphens: "my-site.org" passes, while
// "-a.org", "a..b" and an empty text fail.
bool isHostName(const QString& text)
{
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?"
                                                        "(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$"));
    return text.size() <= 253 && host.match(text).hasMatch();
}

void override(QSettings& settings, const char* key, QString& value, bool (*valid)(const QString&))
{
    // A missing key gives an empty text and keeps the default. QSettings splits an unquoted value
    // at commas, and toString() of a list with several entries is empty, so an address containing
    // a comma must be quoted in the file.
    const QString text = settings.value(QLatin1String(key)).toString().trimmed();
    if (!text.isEmpty() && valid(text))
        value = text;
}

} // namespace

Endpoints Endpoints::defaults()
{
    Endpoints e;
    e.forum = QStringLiteral("https://feedback.halvane.com/forums/242180-morvex-3d-pro-feedback-and-support");
    e.manual = QStringLiteral("https://www.halvane.com/user-manual/");
    e.organisationDomain = QStringLiteral("halvane.com");
    e.versionDocument = QStringLiteral("https://www.halvane.com/updates/ProductInfo.xml");
    e.updateArchive = QStringLiteral("https://www.halvane.com/updates/morvex_update.bin");
    e.updateArchiveSignature = QStringLiteral("https://www.halvane.com/updates/morvex_update.bin.sig");
    e.sampleDownload = QStringLiteral("https://www.halvane.com/samples/sample_download.php");
    return e;
}

Endpoints Endpoints::loadFrom(const QString& iniPath)
{
    Endpoints e = defaults();
    if (iniPath.isEmpty() || !QFileInfo(iniPath).isFile())
        return e;
    QSettings settings(iniPath, QSettings::IniFormat);
    override(settings, "forum", e.forum, isWebAddress);
    override(settings, "manual", e.manual, isWebAddress);
    override(settings, "organisationDomain", e.organisationDomain, isHostName);
    override(settings, "versionDocument", e.versionDocument, isWebAddress);
    override(settings, "updateArchive", e.updateArchive, isWebAddress);
    override(settings, "updateArchiveSignature", e.updateArchiveSignature, isWebAddress);
    override(settings, "sampleDownload", e.sampleDownload, isWebAddress);
    return e;
}

QUrl Endpoints::sampleSet(const QString& name) const
{
    QUrl url(sampleDownload);
    // The name is the whole query (no key, no "=").
    url.setQuery(name, QUrl::StrictMode);
    return url;
}

Endpoints Endpoints::load()
{
    // A file named here is the only one consulted: if it does not exist, loadFrom() returns the
    // defaults without trying the configuration folder.
    const QString named = qEnvironmentVariable("MORVEX_ENDPOINTS");
    if (!named.isEmpty())
        return loadFrom(named);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty())
        return defaults();
    return loadFrom(QDir(folder).filePath(QStringLiteral("endpoints.ini")));
}

} // namespace gui
} // namespace hv
