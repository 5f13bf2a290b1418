#ifndef TRACKVIEW_H
#define TRACKVIEW_H

// One observation of a track or of a point: an image (or, in a point's view
// list, the camera's position in the added order) and a key of that image.
struct TrackView {
    int image = 0;
    int key = 0;

    TrackView() = default;
    TrackView(int i, int k) : image(i), key(k) {}
    bool operator==(const TrackView& o) const { return image == o.image && key == o.key; }
};

#endif
