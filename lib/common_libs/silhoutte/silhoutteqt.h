#ifndef SILHOUTTEQT_H
#define SILHOUTTEQT_H

#include "silhoutte.h"
#include "silhoutte_export.h"

#include <QObject>

#include <string>
#include <vector>

// One image's silhouette record together with the user's marks for it, and
// the two ways of computing its mask from them: a watershed over closed
// outlines (mode 0) or GrabCut from the rectangle and marker points (mode 1).
//
// Frame: outlines and markers in image pixels; the record at its scale.
// Threading: not thread-safe; one thread at a time (SilhoutteCreatorThread
// drives it, readers copy silhoutte() after its completed()).
// Bad input: an unreadable image or a failed computation leaves the record
// cleared (invalid); compute() returns false then. OpenCV errors propagate.
class HVSILHOUTTE_EXPORT SilhoutteQt : public QObject
{
    Q_OBJECT
public:
    SilhoutteQt();
    ~SilhoutteQt() override;

    void clearSilhoutte();
    void setWatershedMarkers(const std::vector<std::vector<cv::Point2f>>& outlines);
    void setGrabCutMarkers(const std::vector<cv::Point2f>& foreground, const std::vector<cv::Point2f>& background);
    void setImagePath(std::string path);
    // Rectangle in image pixels, stored scaled by the record.
    void setBoundingBox(const cv::Rect& rect);
    hv::Silhoutte silhoutte() const;
    // Modes: 0 watershed, 1 GrabCut; any other computes nothing.
    void setMode(int mode);
    int mode() const;
    bool compute();

Q_SIGNALS:
    // Declared for the main window's wiring; never emitted.
    void started();
    // Declared for the main window's wiring; never emitted.
    void finished();

private:
    hv::Silhoutte silhoutte_;
    std::vector<std::vector<cv::Point2f>> outlines_;
    // Scale of the watershed image; nothing changes it.
    double scale_;
    int mode_;
};

#endif
