#ifndef UPDATEPATCHINSTALLER_H
#define UPDATEPATCHINSTALLER_H

#include "hvmodelglobal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Installs an update patch into the program folder.
//
// The patch is qCompress output of a QDataStream (Qt 4.8 format, big-endian):
// an int32 count, then per file its content (QByteArray), its name (QString)
// and its folder relative to the installation folder (QString, "." for the
// folder itself).
//
// Before anything is unpacked, the compressed patch must carry a valid
// detached Ed25519 signature from the update public key (a build setting,
// MORVEX_UPDATE_PUBLIC_KEY, or setPublicKey). Entry names and folders must
// stay inside the installation folder. All files are first written to a
// staging folder and only then moved into place; if moving fails, the files
// already replaced are put back, so the old installation stays whole.
class HVMODEL_EXPORT UpdatePatchInstaller
{
public:
    // Installs the patch held in *data (not owned). The caller's bytes are
    // replaced by the uncompressed patch once the signature has been checked.
    explicit UpdatePatchInstaller(QByteArray* data);
    // Installs the patch file at path; its signature is read from path + ".sig"
    // unless one is given with setSignature.
    explicit UpdatePatchInstaller(const QString& path);

    void setInstallDirectory(const QString& directory);
    // The 64-byte detached signature over the compressed patch.
    void setSignature(const QByteArray& signature);
    // The 32-byte Ed25519 public key that patches must be signed with.
    void setPublicKey(const QByteArray& publicKey);

    // Returns true when every file of the patch has been installed. On
    // failure nothing of the installation has changed and errorString()
    // says why.
    bool install();
    QString errorString() const;

private:
    QString patchFilePath;
    QString installDirectory;
    QStringList unusedListA;
    QStringList unusedListB;
    QByteArray* patchData;
    QByteArray ownData;
    bool dataInMemory;

    QByteArray signature;
    QByteArray publicKey;
    QString lastError;
};

#endif
