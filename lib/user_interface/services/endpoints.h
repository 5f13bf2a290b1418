#ifndef HV_GUI_ENDPOINTS_H
#define HV_GUI_ENDPOINTS_H

#include <QString>
#include <QUrl>

namespace hv
{
namespace gui
{

// The web addresses the programs use, each a setting. Built-in defaults are
// plain strings; an ini file overrides any of them: the file named by the
// environment variable MORVEX_ENDPOINTS, else "endpoints.ini" in the
// application's configuration folder (so the application identity must be set
// before load()).
//
// The ini file is outside input: a value that is not an http or https address
// (or, for the domain, not a plain host name) is ignored and the default kept.
// Keys: "forum", "manual", "organisationDomain", "versionDocument",
// "updateArchive", "updateArchiveSignature", "sampleDownload". The update
// program is started with the main program's environment, so it reads the
// same file.
struct Endpoints {
    QString forum;
    QString manual;
    QString organisationDomain;
    // The update server's version document.
    QString versionDocument;
    // The update archive, and its signed manifest (the key keeps its older
    // name): version, size and SHA-256 of the archive, signed with the update
    // key (hv::update::UpdateManifest).
    QString updateArchive;
    QString updateArchiveSignature;
    // The sample-set script; a set is asked for as "<address>?<name>".
    QString sampleDownload;

    QUrl sampleSet(const QString& name) const;

    static Endpoints defaults();
    // Defaults overridden by the settings file, when there is one.
    static Endpoints load();
    // Defaults overridden by the given ini file.
    static Endpoints loadFrom(const QString& iniPath);
};

} // namespace gui
} // namespace hv

#endif
