/*
 * Turns a ProjectInfo into an XML project file and reads such a file back into it. Saving runs
 * through writeFile, which puts the geometry mark in the header, then the data sections, and
 * commits the result through QSaveFile. Loading runs through readFile, which walks the XML tokens
 * and hands the project data to readProjectData, which picks a reader for a section by its element
 * name. The readers share one QXmlStreamReader, so each goes on from the token where the one
 * before stopped, and they fill the ProjectInfo directly, so a failed load leaves it partly
 * filled. A refused value is explained in lastError, while an XML error stays in the reader until
 * readFile reports it.
 */
#include "projectinfoio.h"

#include "common_libs/SharedData/projectinfo.h"
#include "common_libs/SharedData/projectlimits.h"
#include "common_libs/util/savefilecommit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <system_error>
#include <vector>

namespace hv
{

namespace
{

// Numbers are written in their shortest form that reads back to the same
// value, so a save and load keep every bit of focal lengths, scales and box
// widths.
template <typename T> QString formatNumber(T value)
{
    // The shortest form of a double needs at most 24 characters, as in "-2.2250738585072014e-308",
    // so 64 leaves ample room. Unlike printf, std::to_chars ignores the locale, so the decimal
    // sign is a point on every machine.
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (result.ec != std::errc())
        return QStringLiteral("0");
    // std::to_chars writes no terminating zero, so the length has to come from result.ptr.
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

// How the text of a number element reads. Blanks around the number and a
// leading '+' are allowed; anything else that is not the whole number, an
// empty element included, is not a number: the program never writes one.
enum class NumberText { Number, TooLarge, NotANumber };

// Examples: " +12 " gives 12; "12px" stops at the "p" and is NotANumber; "1.5" read as an integer
// stops at the point and is NotANumber too; "1e999" read as a double is TooLarge. After a failure
// value is 0.
template <typename T> NumberText parseNumber(const QString& text, T& value)
{
    QByteArray latin = text.trimmed().toLatin1();
    if (latin.startsWith('+'))
        latin.remove(0, 1);
    value = T(0);
    if (latin.isEmpty())
        return NumberText::NotANumber;
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    const std::from_chars_result result = std::from_chars(begin, end, value);
    // This test comes before the range test, because std::from_chars also reports a range error
    // for a number with rubbish behind it: "1e999x" has to count as NotANumber, not as TooLarge.
    if (result.ptr != end)
        return NumberText::NotANumber;
    if (result.ec == std::errc::result_out_of_range)
        return NumberText::TooLarge;
    return result.ec == std::errc() ? NumberText::Number : NumberText::NotANumber;
}

// Image and camera numbers index lists of images; a project holds far fewer.
constexpr long long kMaxImageNumber = (1LL << 20) - 1;
// Divisions of the 3D box per axis; with 1024 on every axis the voxel grid
// already holds 2^30 voxels, the largest the model builds.
constexpr long long kMaxBoxDivisions = 1024;

// T is deduced from both the list and the fallback, so the two must agree. That is why callers
// with a list of unsigned char and a literal 0 spell the type out.
template <typename T> T entryOr(const std::vector<T>& list, size_t k, T fallback)
{
    return k < list.size() ? list[k] : fallback;
}

bool isStartOf(const QXmlStreamReader& reader, const char* name)
{
    return reader.isStartElement() && reader.name() == QLatin1String(name);
}

bool isEndOf(const QXmlStreamReader& reader, const char* name)
{
    return reader.isEndElement() && reader.name() == QLatin1String(name);
}

// Reading the text moves the reader to the element's own end tag. The loops that call this can
// therefore step on with a plain readNext without skipping the next element.
QString elementText(QXmlStreamReader& reader)
{
    return reader.readElementText(QXmlStreamReader::SkipChildElements);
}

// Runs onStart for every start element inside the section the reader is on,
// one token per pass, until the section's end element. False on an XML
// error, a document that ends inside the section, or when onStart fails.
template <typename F> bool readSection(QXmlStreamReader& reader, const char* section, F&& onStart)
{
    // The first pass still stands on the section's own start element, and onStart is called for it
    // as well, so onStart must return true for names it does not handle. Unknown elements inside a
    // section are passed over in the same way.
    for (;;) {
        if (reader.hasError())
            return false;
        if (isEndOf(reader, section))
            return true;
        if (reader.atEnd())
            return false;
        if (reader.isStartElement() && !onStart())
            return false;
        reader.readNext();
    }
}

} // namespace

// A null info is accepted here; saving and loading then fail with a message instead of reading
// through the pointer.
ProjectInfoIO::ProjectInfoIO(ProjectInfo* info) : projectInfo(info) {}

QString ProjectInfoIO::errorString() const
{
    return lastError;
}

// Must be called before the save that should carry the mark, and after a load if both are used,
// since readFile replaces the mark with the one in the file.
void ProjectInfoIO::setGeometryMark(const GeometryMark& value)
{
    mark = value;
}

GeometryMark ProjectInfoIO::geometryMark() const
{
    return mark;
}

// Expects the reader on the start element, where the attributes are available. A missing attribute
// reads as an empty string, which both patterns accept, so a bare Geometry element counts as a
// present mark with an empty checksum. When the check fails, out is left as it was.
bool ProjectInfoIO::takeGeometryMark(QXmlStreamReader& reader, GeometryMark& out)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const QString checksum = attributes.value(QLatin1String("checksum")).toString();
    const QString images = attributes.value(QLatin1String("images")).toString();
    static const QRegularExpression hex(QStringLiteral("^([0-9a-f]{64})?$"));
    // Ids are separated by exactly one blank: "0 3 12" passes, "0  3" does not. Seven digits are
    // enough for kMaxImageNumber, which is 1048575.
    static const QRegularExpression ids(QStringLiteral("^[0-9]{1,7}( [0-9]{1,7})*$|^$"));
    if (!hex.match(checksum).hasMatch() || !ids.match(images).hasMatch())
        return false;
    out.present = true;
    out.checksum = checksum;
    out.images = images;
    return true;
}

// Reads just the header, without needing a ProjectInfo or touching lastError. A file without a
// mark is a success with out.present false, so callers must look at that flag and not at the
// return value alone.
bool ProjectInfoIO::readGeometryMark(const QString& path, GeometryMark& out, QString& why)
{
    out = GeometryMark();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("Cannot open the project file ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        reader.readNext();
        // The mark is written ahead of the project data, so the search can end here. Damage
        // further down the file goes unnoticed by this method; readFile is the one that reads to
        // the end.
        if (isStartOf(reader, "ProjectData"))
            return true;
        if (isStartOf(reader, "Geometry") && !takeGeometryMark(reader, out)) {
            why = QStringLiteral("The project file ") + path + QStringLiteral(" has a damaged geometry mark.");
            return false;
        }
    }
    if (reader.hasError()) {
        why = QStringLiteral("The project file ") + path + QStringLiteral(" is damaged: ") + reader.errorString();
        return false;
    }
    return true;
}

// Both kinds of slash and the colon are refused on every platform, so a project file gets the same
// answer wherever it is opened: "vase.jpg" passes, "sub/vase.jpg" and "C:vase.jpg" do not. An
// empty name passes, which is needed because writeSections writes empty names for missing entries.
bool ProjectInfoIO::isPlainFileName(const QString& name)
{
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0)
            return false;
    }
    return true;
}

bool ProjectInfoIO::isSafeReferencePath(const QString& path)
{
    if (path.isEmpty())
        return false;
    for (const QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    const bool unixRoot = path.startsWith(QLatin1Char('/'));
    // The size test has to come first, as the three characters are indexed after it.
    // QChar::isLetter accepts letters of any script, hence the extra limit to ASCII.
    // "C:\photos\a.jpg" has a drive root; "C:a.jpg" does not, since it depends on the current
    // folder of that drive.
    const bool driveRoot = path.size() >= 3 && path[0].isLetter() && path[0].unicode() < 0x80 &&
                           path[1] == QLatin1Char(':') && (path[2] == QLatin1Char('/') || path[2] == QLatin1Char('\\'));
    if (!unixRoot && !driveRoot)
        return false;
    // The path is split at both separators whatever its root is, so "/photos\..\a.jpg" is refused
    // as well. Only whole parts are compared, so a name such as "a..b.jpg" passes, and so do the
    // empty parts that doubled separators make.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = path.split(separators);
    for (const QString& part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool ProjectInfoIO::save()
{
    if (!projectInfo) {
        lastError = QStringLiteral("No project information to save.");
        return false;
    }
    const QString path = projectInfo->projectFilePath;
    return writeFile(path);
}

bool ProjectInfoIO::load()
{
    if (!projectInfo) {
        lastError = QStringLiteral("No project information to load into.");
        return false;
    }
    const QString path = projectInfo->projectFilePath;
    return readFile(path);
}

// ---------------------------------------------------------------- writing

bool ProjectInfoIO::writeFile(const QString& path)
{
    // Cleared first, so that errorString speaks of this call and not of an earlier failure.
    lastError.clear();
    if (!projectInfo) {
        lastError = QStringLiteral("No project information to save.");
        return false;
    }
    if (path.isEmpty()) {
        lastError = QStringLiteral("The project has no file path.");
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the file at path on commit, so the earlier
    // project file stays whole until then.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        lastError = QStringLiteral("Cannot write the project file ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QXmlStreamWriter writer(&file);
    // The reader depends on there being no line breaks or indentation between the elements:
    // readCalibrationPath and readMarkerDataSet look at just the one token after their section's
    // start tag, and a blank text there would hide the path from them.
    writer.setAutoFormatting(false);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Project"));
    writer.writeStartElement(QStringLiteral("ProjectHeader"));
    writer.writeEmptyElement(QStringLiteral("version"));
    // The mark has to stand before ProjectData: readGeometryMark stops looking there, and readFile
    // ignores a Geometry element that comes later. The attributes belong to the empty element
    // written last, so nothing may be written between them.
    if (mark.present) {
        writer.writeEmptyElement(QStringLiteral("Geometry"));
        writer.writeAttribute(QStringLiteral("checksum"), mark.checksum);
        writer.writeAttribute(QStringLiteral("images"), mark.images);
    }
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("ProjectData"));
    writeSections(writer);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();

    // From here on an empty why means success, so both branches below must report a failure
    // through it.
    QString why;
    if (writer.hasError()) {
        // The reason is fetched before cancelWriting, which puts the file into an error state of
        // its own. The commit after a cancel replaces nothing; it discards the temporary file.
        why = util::writeFailure(file);
        file.cancelWriting();
        file.commit();
    } else {
        util::commitSaveFile(file, why);
    }
    if (!why.isEmpty()) {
        lastError = QStringLiteral("Cannot write the project file ") + path + QStringLiteral(": ") + why;
        return false;
    }
    return true;
}

// Lists that should run side by side but are shorter than the list that
// drives the section are written with neutral entries (0, an empty name, the
// position as camera id), so a save never reads past a list.
void ProjectInfoIO::writeSections(QXmlStreamWriter& writer)
{
    // The order of the sections matters to the reader: readCalibratedImagePaths makes default
    // label names, and the SuperPixelImages section that follows clears them and puts the stored
    // ones in their place. The flags decide which sections are written at all.
    const ProjectInfo& info = *projectInfo;
    auto text = [&writer](const char* name, const QString& value) {
        writer.writeTextElement(QLatin1String(name), value);
    };

    if (info.imagesPresent) {
        writer.writeStartElement(QStringLiteral("AllImages"));
        for (size_t i = 0; i < info.imageFileNames.size(); ++i) {
            text("ImagePath", info.imageFileNames[i]);
            // Name and focal length are written as neighbours, not nested, and are matched by
            // position on load. With three names and two focal lengths the third name gets 0,
            // which keeps the two lists the same length in the file.
            text("InitFocalLength", formatNumber(entryOr(info.initialFocalLengths, i, 0.0)));
        }
        writer.writeEndElement();

        writer.writeStartElement(QStringLiteral("ReferenceImagePaths"));
        for (const QString& path : info.referenceImagePaths)
            text("ReferenceImagePath", path);
        writer.writeEndElement();
    }

    if (info.calibrated) {
        writer.writeStartElement(QStringLiteral("CalibratedImageIds"));
        for (int id : info.calibratedImageIds)
            text("CalibratedImageId", QString::number(id));
        writer.writeEndElement();

        writer.writeStartElement(QStringLiteral("CalibratedImagePaths"));
        for (const QString& name : info.calibratedImageFileNames)
            text("CalibratedImagePath", name);
        writer.writeEndElement();

        writer.writeStartElement(QStringLiteral("Calibration"));
        text("CalibrationPath", info.calibrationFileName);
        writer.writeEndElement();

        writer.writeStartElement(QStringLiteral("SuperPixelImages"));
        // The ids drive this section, not the label names, so there is one SuperPixelImage for
        // each calibrated camera.
        for (size_t k = 0; k < info.calibratedImageIds.size(); ++k) {
            writer.writeStartElement(QStringLiteral("SuperPixelImage"));
            text("SuperPixelImagePath", entryOr(info.labelImageFileNames, k, QString()));
            text("SuperPixelImageComputed", QString::number(entryOr<unsigned char>(info.labelImageComputed, k, 0)));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }

    if (info.silhouettesListed) {
        writer.writeStartElement(QStringLiteral("Silhouettes"));
        for (size_t k = 0; k < info.silhouetteFileNames.size(); ++k) {
            writer.writeStartElement(QStringLiteral("Silhouette"));
            // With ids 4 and 7 for three silhouettes, the third one (k = 2) is written with
            // CameraId 2.
            text("CameraId", QString::number(entryOr(info.silhouetteCameraIds, k, static_cast<int>(k))));
            text("SilhouettePath", info.silhouetteFileNames[k]);
            text("SilhouetteScale", formatNumber(entryOr(info.silhouetteScales, k, 0.0f)));
            text("FixedSilhouette", QString::number(entryOr<unsigned char>(info.silhouetteFixed, k, 0)));
            text("IgnoreSilhouette", QString::number(entryOr<unsigned char>(info.silhouetteIgnored, k, 0)));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }

    if (info.boxDefined) {
        writer.writeStartElement(QStringLiteral("BoundingBox3D"));
        text("XDivisions", QString::number(info.boxDivisions[0]));
        text("YDivisions", QString::number(info.boxDivisions[1]));
        text("ZDivisions", QString::number(info.boxDivisions[2]));
        // The uneven spelling of the width names is part of the file format. Element names are
        // compared with their case, so changing it on one side would make the reader pass over the
        // width.
        text("BoxXwidth", formatNumber(info.boxWidths[0]));
        text("BoxYWidth", formatNumber(info.boxWidths[1]));
        text("BoxZWidth", formatNumber(info.boxWidths[2]));
        writer.writeEndElement();
    }
}

// ---------------------------------------------------------------- reading

bool ProjectInfoIO::readFile(const QString& path)
{
    lastError.clear();
    if (!projectInfo) {
        lastError = QStringLiteral("No project information to load into.");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        lastError = QStringLiteral("Cannot open the project file ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QXmlStreamReader reader(&file);
    // Without this reset, a file that has no mark would appear to have the mark of the file
    // handled before.
    mark = GeometryMark();
    bool projectDataSeen = false;
    // The loop goes on after the project data up to the end of the document, so that a file cut
    // off behind its data is still reported as damaged. Failures leave by break, and the checks
    // after the loop choose the message.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            break;
        if (isStartOf(reader, "Geometry") && !projectDataSeen) {
            if (!takeGeometryMark(reader, mark)) {
                lastError =
                    QStringLiteral("The project file ") + path + QStringLiteral(" has a damaged geometry mark.");
                break;
            }
        } else if (isStartOf(reader, "ProjectData")) {
            projectDataSeen = true;
            if (!readProjectData(reader)) {
                // readProjectData fails for one of three reasons: a refused value, which has set
                // lastError; an XML error, which the reader holds; or an end of the document
                // inside the data. Only the last has no message yet.
                if (lastError.isEmpty() && !reader.hasError())
                    lastError =
                        QStringLiteral("The project file ") + path + QStringLiteral(" ends inside its project data.");
                break;
            }
        }
    }
    if (!lastError.isEmpty())
        return false;
    if (reader.hasError()) {
        lastError = QStringLiteral("The project file ") + path +
                    QStringLiteral(" is damaged (line %1): ").arg(reader.lineNumber()) + reader.errorString();
        return false;
    }
    // Well-formed XML of some other kind gets this far without an error and is turned away here.
    if (!projectDataSeen) {
        lastError = QStringLiteral("The file ") + path + QStringLiteral(" holds no project data.");
        return false;
    }
    return true;
}

bool ProjectInfoIO::takeFileName(QXmlStreamReader& reader, QString& name)
{
    // The name is copied into a QString because reader.name() is just a view of the current token,
    // and reading the text moves the reader on.
    const QString element = reader.name().toString();
    const QString text = elementText(reader);
    // lastError is left empty on an XML error, here and in the other take methods, so that
    // readFile adds the line number and the reader's own description.
    if (reader.hasError())
        return false;
    if (!isPlainFileName(text)) {
        lastError = QStringLiteral("The project file names a file outside the project folder in ") + element +
                    QStringLiteral(": ") + text;
        return false;
    }
    name = text;
    return true;
}

bool ProjectInfoIO::refuseNumber(const QString& element, const QString& text, const QString& lowest,
                                 const QString& highest, bool parsed)
{
    // parsed tells a number outside the limits from a text that is no number. Text from the file
    // is cut to 64 characters to keep the message short. The arg call applies to the last literal
    // alone, so a "%1" in the file's text is not replaced.
    if (parsed)
        lastError = QStringLiteral("The project file holds a value out of range in ") + element + QStringLiteral(": ") +
                    text.left(64) + QStringLiteral(" (allowed: %1 to %2)").arg(lowest, highest);
    else
        lastError = QStringLiteral("The project file holds a value that is not a number in ") + element +
                    QStringLiteral(": ") + text.left(64);
    // The result is the same on both paths, so that callers can refuse and return in one
    // statement.
    return false;
}

bool ProjectInfoIO::takeInteger(QXmlStreamReader& reader, long long lowest, long long highest, int& value)
{
    const QString element = reader.name().toString();
    const QString text = elementText(reader);
    if (reader.hasError())
        return false;
    // Parsing goes into a long long, so the limits are checked before the value is narrowed:
    // 4294967297 would become 1 in a 32-bit int, but is refused here. The limits passed in must
    // themselves fit an int.
    long long wide = 0;
    const NumberText read = parseNumber(text, wide);
    // A text too large even for long long leaves wide at 0, which may lie within the limits, so
    // read has to be tested too. It is then reported as out of range, not as a text that is no
    // number.
    if (read != NumberText::Number || wide < lowest || wide > highest)
        return refuseNumber(element, text, QString::number(lowest), QString::number(highest),
                            read != NumberText::NotANumber);
    value = static_cast<int>(wide);
    return true;
}

bool ProjectInfoIO::takeFlag(QXmlStreamReader& reader, unsigned char& value)
{
    // Flags are held to exactly 0 or 1; a 2 is refused, not taken as true.
    int flag = 0;
    if (!takeInteger(reader, 0, 1, flag))
        return false;
    value = static_cast<unsigned char>(flag);
    return true;
}

bool ProjectInfoIO::takeReal(QXmlStreamReader& reader, double lowest, double highest, double& value)
{
    // The explicit template argument is needed: without it the call would prefer this overload
    // over the template and call itself without end.
    return takeReal<double>(reader, lowest, highest, value);
}

bool ProjectInfoIO::takeReal(QXmlStreamReader& reader, double lowest, double highest, float& value)
{
    return takeReal<float>(reader, lowest, highest, value);
}

// A float field is checked as the float it becomes, so that what is taken is
// also what the next save writes and the load after it takes again.
template <typename T> bool ProjectInfoIO::takeReal(QXmlStreamReader& reader, double lowest, double highest, T& value)
{
    const QString element = reader.name().toString();
    const QString text = elementText(reader);
    if (reader.hasError())
        return false;
    double number = 0.0;
    NumberText read = parseNumber(text, number);
    // "nan" reads as a double, but it is no value at all.
    if (read == NumberText::Number && std::isnan(number))
        read = NumberText::NotANumber;
    // The second pair keeps the narrowing inside the float's range.
    const bool inRange =
        number >= lowest && number <= highest && static_cast<T>(number) >= lowest && static_cast<T>(number) <= highest;
    // Example with a lower limit of 0.7 and a float field: the text "0.7" passes as a double, but
    // the nearest float is about 0.69999999, so it is refused. As in takeInteger, a TooLarge text
    // leaves number at 0 and is caught by read.
    if (read != NumberText::Number || !inRange)
        return refuseNumber(element, text, QString::number(lowest), QString::number(highest),
                            read != NumberText::NotANumber);
    value = static_cast<T>(number);
    return true;
}

bool ProjectInfoIO::readProjectData(QXmlStreamReader& reader)
{
    ProjectInfo& info = *projectInfo;
    bool silhouettesSeen = false;
    // Steps off the ProjectData start tag. From here the loop sees a flat row of tokens; elements
    // it does not know are passed over, and a section inside one of them would still be
    // recognised.
    reader.readNext();
    for (;;) {
        if (reader.hasError() || reader.atEnd())
            return false;
        if (isEndOf(reader, "ProjectData"))
            break;
        if (reader.isStartElement()) {
            bool ok = true;
            if (isStartOf(reader, "ReferenceImagePaths")) {
                ok = readReferenceImages(reader);
            } else if (isStartOf(reader, "AllImages")) {
                ok = readAllImages(reader);
                if (!info.imageFileNames.empty())
                    info.imagesPresent = true;
            } else if (isStartOf(reader, "CalibratedImagePaths")) {
                ok = readCalibratedImagePaths(reader);
            } else if (isStartOf(reader, "CalibratedImageIds")) {
                ok = readCalibratedImageIds(reader);
            } else if (isStartOf(reader, "Calibration")) {
                ok = readCalibrationPath(reader);
                // Built after readCalibrationPath has run, because that call fills in the file
                // name. The cameras count as calibrated when the named file exists in the project
                // folder; if it is missing, the load still succeeds, but as an uncalibrated
                // project, for which writeSections leaves out the calibration sections.
                const QString calibrationPath = info.projectFolder + QDir::separator() + info.calibrationFileName;
                if (ok && !info.calibrationFileName.isEmpty() && QFileInfo(calibrationPath).isFile()) {
                    std::cout << " setting cameras to calibrated " << std::endl;
                    info.calibrated = true;
                } else {
                    info.calibrated = false;
                }
            } else if (isStartOf(reader, "MarkerDataSet")) {
                ok = readMarkerDataSet(reader);
            } else if (isStartOf(reader, "SuperPixelImages")) {
                ok = readSuperPixelImages(reader);
            } else if (isStartOf(reader, "Silhouettes")) {
                ok = readSilhouettes(reader);
                // Set even for an empty section, since readSilhouettes makes the defaults itself
                // in that case and they should not be made a second time below.
                silhouettesSeen = true;
            } else if (isStartOf(reader, "BoundingBox3D")) {
                ok = readBoundingBox3D(reader);
                info.boxDefined = true;
            }
            if (!ok)
                return false;
        }
        reader.readNext();
    }
    // A project saved before any mask was made gets its default silhouette
    // names, processing order and scales.
    if (!silhouettesSeen && info.silhouetteFileNames.empty()) {
        // Unlike readSilhouettes, this branch does not itself set silhouettesListed, the flag that
        // makes writeSections save the silhouettes.
        info.createSilhouetteFileNames();
        info.resetSegmentationOrder();
        info.computeSilhouetteScales();
    }
    return true;
}

bool ProjectInfoIO::readReferenceImages(QXmlStreamReader& reader)
{
    ProjectInfo& info = *projectInfo;
    return readSection(reader, "ReferenceImagePaths", [&]() {
        if (isStartOf(reader, "ReferenceImagePath")) {
            // A reference path is where a photograph was imported from: a
            // full path, kept only to recognise that file when it is added
            // again. It is never opened, but a path that climbs with ".." or
            // is relative to wherever the program runs was not written by us.
            const QString path = elementText(reader);
            if (reader.hasError())
                return false;
            if (!isSafeReferencePath(path)) {
                lastError = QStringLiteral("The project file holds a reference path that is not a full, plain path "
                                           "in ReferenceImagePath: ") +
                            path;
                return false;
            }
            info.referenceImagePaths.push_back(path);
        }
        return true;
    });
}

bool ProjectInfoIO::readAllImages(QXmlStreamReader& reader)
{
    // Names and focal lengths go to separate lists and are paired by position, so the file needs
    // one InitFocalLength for each ImagePath. Both lists are added to, not cleared, so info should
    // come in with them empty.
    ProjectInfo& info = *projectInfo;
    return readSection(reader, "AllImages", [&]() {
        if (isStartOf(reader, "ImagePath")) {
            QString name;
            if (!takeFileName(reader, name))
                return false;
            info.imageFileNames.push_back(name);
        } else if (isStartOf(reader, "InitFocalLength")) {
            double focal = 0.0;
            if (!takeReal(reader, limits::kMinFocalLength, limits::kMaxFocalLength, focal))
                return false;
            info.initialFocalLengths.push_back(focal);
        }
        return true;
    });
}

bool ProjectInfoIO::readCalibratedImagePaths(QXmlStreamReader& reader)
{
    ProjectInfo& info = *projectInfo;
    const bool ok = readSection(reader, "CalibratedImagePaths", [&]() {
        if (isStartOf(reader, "CalibratedImagePath")) {
            QString name;
            if (!takeFileName(reader, name))
                return false;
            info.calibratedImageFileNames.push_back(name);
        }
        return true;
    });
    // Waits until the whole section has been read, so that the label names are made from the
    // complete list of calibrated images.
    if (ok)
        info.createLabelImageFileNames();
    return ok;
}

bool ProjectInfoIO::readCalibratedImageIds(QXmlStreamReader& reader)
{
    ProjectInfo& info = *projectInfo;
    return readSection(reader, "CalibratedImageIds", [&]() {
        if (isStartOf(reader, "CalibratedImageId")) {
            int id = 0;
            if (!takeInteger(reader, 0, kMaxImageNumber, id))
                return false;
            // Two cameras of one photograph would share its aligned image,
            // its mask and its superpixels.
            if (std::find(info.calibratedImageIds.begin(), info.calibratedImageIds.end(), id) !=
                info.calibratedImageIds.end()) {
                lastError = QStringLiteral("The project file lists an image twice in CalibratedImageId: %1").arg(id);
                return false;
            }
            // The order of the file is kept, because the superpixel entries are matched to these
            // ids by position when saving. The list is not cleared at the start, so loading the
            // same project again into a filled info would fail as a duplicate.
            info.calibratedImageIds.push_back(id);
        }
        return true;
    });
}

// Only a "CalibrationPath" that directly follows the section's start tag is
// taken.
bool ProjectInfoIO::readCalibrationPath(QXmlStreamReader& reader)
{
    reader.readNext();
    if (isStartOf(reader, "CalibrationPath"))
        return takeFileName(reader, projectInfo->calibrationFileName);
    // A section without a path is no error here: the name stays as it was, and readProjectData
    // decides from it whether the project is calibrated.
    return !reader.hasError();
}

// A marker data set names the file of the user's marker strokes; with it the
// computed superpixel labels are reused.
bool ProjectInfoIO::readMarkerDataSet(QXmlStreamReader& reader)
{
    reader.readNext();
    if (isStartOf(reader, "MarkerDataSetPath")) {
        if (!takeFileName(reader, projectInfo->markerDataFileName))
            return false;
        // Set after the name has been accepted, so a refused marker file does not switch on the
        // reuse of labels.
        projectInfo->reuseComputedLabels = true;
    }
    return !reader.hasError();
}

bool ProjectInfoIO::readSuperPixelImages(QXmlStreamReader& reader)
{
    ProjectInfo& info = *projectInfo;
    // Drops the default names that readCalibratedImagePaths made; the stored names would otherwise
    // be added behind them.
    info.labelImageFileNames.clear();
    info.labelImageComputed.clear();
    const bool ok = readSection(reader, "SuperPixelImages", [&]() {
        if (isStartOf(reader, "SuperPixelImagePath")) {
            QString name;
            if (!takeFileName(reader, name))
                return false;
            info.labelImageFileNames.push_back(name);
        } else if (isStartOf(reader, "SuperPixelImageComputed")) {
            unsigned char computed = 0;
            if (!takeFlag(reader, computed))
                return false;
            info.labelImageComputed.push_back(computed);
        }
        return true;
    });
    if (ok && !info.labelImageFileNames.empty())
        info.superPixelsGenerated = true;
    return ok;
}

bool ProjectInfoIO::readSilhouettes(QXmlStreamReader& reader)
{
    ProjectInfo& info = *projectInfo;
    // The five lists run side by side, so they are emptied together. The Silhouette elements
    // around the entries are not looked at: values are added in the order of the file, and
    // position alone ties them to a silhouette.
    info.silhouetteFileNames.clear();
    info.silhouetteScales.clear();
    info.silhouetteCameraIds.clear();
    info.silhouetteFixed.clear();
    info.silhouetteIgnored.clear();
    const bool ok = readSection(reader, "Silhouettes", [&]() {
        if (isStartOf(reader, "CameraId")) {
            int id = 0;
            if (!takeInteger(reader, 0, kMaxImageNumber, id))
                return false;
            info.silhouetteCameraIds.push_back(id);
        } else if (isStartOf(reader, "SilhouettePath")) {
            QString name;
            if (!takeFileName(reader, name))
                return false;
            info.silhouetteFileNames.push_back(name);
        } else if (isStartOf(reader, "SilhouetteScale")) {
            float scale = 0.0f;
            if (!takeReal(reader, limits::kMinSilhouetteScale, limits::kMaxSilhouetteScale, scale))
                return false;
            info.silhouetteScales.push_back(scale);
        } else if (isStartOf(reader, "FixedSilhouette")) {
            unsigned char fixed = 0;
            if (!takeFlag(reader, fixed))
                return false;
            info.silhouetteFixed.push_back(fixed);
        } else if (isStartOf(reader, "IgnoreSilhouette")) {
            unsigned char ignored = 0;
            if (!takeFlag(reader, ignored))
                return false;
            info.silhouetteIgnored.push_back(ignored);
        }
        return true;
    });
    if (!ok)
        return false;

    if (info.silhouetteFileNames.empty()) {
        info.createSilhouetteFileNames();
        info.resetSegmentationOrder();
        info.computeSilhouetteScales();
    }
    // The defaults can come out empty too. silhouettesListed is then left alone, and there is
    // nothing to match the side lists against.
    if (info.silhouetteFileNames.empty())
        return true;
    info.silhouettesListed = true;
    // A side list of the wrong length is replaced as a whole, because it does not tell which
    // silhouette lacks its entry. With three silhouettes and two FixedSilhouette values, all three
    // become 0, as padding could give a flag to the wrong one.
    const size_t n = info.silhouetteFileNames.size();
    if (info.silhouetteFixed.size() != n)
        info.silhouetteFixed.assign(n, 0);
    if (info.silhouetteIgnored.size() != n)
        info.silhouetteIgnored.assign(n, 0);
    if (info.silhouetteScales.size() != n)
        info.silhouetteScales.assign(n, 0.0f);
    return true;
}

bool ProjectInfoIO::readBoundingBox3D(QXmlStreamReader& reader)
{
    ProjectInfo& info = *projectInfo;
    const bool ok = readSection(reader, "BoundingBox3D", [&]() {
        static const char* const divisions[3] = {"XDivisions", "YDivisions", "ZDivisions"};
        // The position in the name table is also the axis, so "YDivisions" fills boxDivisions[1].
        // An axis the file does not mention keeps the value info already had.
        for (int a = 0; a < 3; ++a) {
            if (isStartOf(reader, divisions[a]))
                return takeInteger(reader, 1, kMaxBoxDivisions, info.boxDivisions[a]);
        }
        // The first width is spelt with a lower-case "w".
        static const char* const widths[3] = {"BoxXwidth", "BoxYWidth", "BoxZWidth"};
        for (int a = 0; a < 3; ++a) {
            if (isStartOf(reader, widths[a]))
                return takeReal(reader, limits::kMinBoxWidth, limits::kMaxBoxWidth, info.boxWidths[a]);
        }
        return true;
    });
    info.boxDefined = true;
    return ok;
}

} // namespace hv
