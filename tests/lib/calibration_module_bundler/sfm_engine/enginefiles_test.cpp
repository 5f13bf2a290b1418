// Engine files: write/read round trips and malformed input.

#include "calibration_module_bundler/src/fisheyeparameters.h"
#include "enginescene.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using sfmtest::TestEngine;

namespace
{

// A file that can't be opened yields an empty string, so a failed write shows up as a failed text
// comparison in the caller and not as an error here.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary mode keeps line ends exactly as given, which the carriage return in the fisheye test
// depends on. The stream closes on return, so the engine can read the complete file straight away.
// An existing file is replaced, which lets the loops below reuse one name.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Gives each test its own temporary directory, which QTemporaryDir deletes together with the
// fixture. Tests build absolute paths with file(), so they neither see each other's files nor
// depend on the working directory.
class EngineFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with an unusable directory.
        ASSERT_TRUE(m_dir.isValid());
        dir = m_dir.path().toStdString();
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }

    std::string dir;

private:
    QTemporaryDir m_dir;
};

// A reconstruction in working-array form: cameras of images 2, 0 (in added
// order) out of 3 images, points with views in both.
struct Reconstruction {
    // Entry c is the image that cameras[c] belongs to. The first number of a view is such a camera
    // index, so view {0, 3} means key 3 of image 2, and {1, 4} means key 4 of image 0.
    std::vector<int> added = {2, 0};
    std::vector<CameraParams> cameras;
    std::vector<v3_t> points;
    std::vector<v3_t> colours;
    PointViewList views;
};

Reconstruction MakeReconstruction(TestEngine& app)
{
    Reconstruction r;
    // Ten keys per image make the view keys 3 to 6 valid. They share one position, so any view
    // written to the scene file must show 1.5000 -2.2500.
    app.images.assign(3, SfmImageRecord());
    for (SfmImageRecord& rec : app.images)
        rec.keys.assign(10, Keypoint(1.5f, -2.25f));
    r.cameras.push_back(sfmtest::LookAtOrigin(v3_new(1.0, 0.5, 4.0), 750.0));
    r.cameras.push_back(sfmtest::LookAtOrigin(v3_new(-1.0, 0.0, 4.0), 820.0));
    // The two cameras use different distortion terms, so a mix-up of cameras or of the two
    // coefficients would be noticed.
    r.cameras[0].radial[0] = -0.01;
    r.cameras[1].radial[1] = 0.002;
    r.points = {v3_new(0.1, 0.2, 0.3), v3_new(-0.4, 0.0, 0.2), v3_new(0.0, 0.0, 0.0)};
    // The fractions exercise rounding to whole colour values: 10.4, 20.5 and 30.6 are written as
    // 10, 21 and 31.
    r.colours = {v3_new(10.4, 20.5, 30.6), v3_new(255, 0, 0), v3_new(1, 2, 3)};
    // The third point has no views. It must be left out of the file, which is why the header
    // counts 2 points although 3 are passed in.
    r.views = {{{0, 3}, {1, 4}}, {{0, 5}, {1, 6}}, {}};
    return r;
}

} // namespace

TEST_F(EngineFiles, SceneFileRoundTrip)
{
    TestEngine app;
    Reconstruction r = MakeReconstruction(app);
    ASSERT_TRUE(app.DumpOutputFile(dir, "bundle.out", 3, 2, 3, r.added.data(), r.cameras.data(), r.points.data(),
                                   r.colours.data(), r.views));
    const std::string text = ReadAll(file("bundle.out"));
    // rfind with start position 0 can match only at the beginning, so this is a "starts with"
    // test. The counts are 3 images and 2 written points.
    EXPECT_EQ(text.rfind("# Bundle file v0.3\n3 2\n", 0), 0u);
    // The view line holds the view count and then image, key, x and y per view. Camera indices
    // have become image numbers here: camera 0 is written as image 2 and camera 1 as image 0.
    EXPECT_NE(text.find("\n10 21 31\n2 2 3 1.5000 -2.2500 0 4 1.5000 -2.2500\n"), std::string::npos);

    // The reading engine needs the right number of image records before the call, but no keys: the
    // views are accepted without any having been assigned.
    TestEngine back;
    back.images.assign(3, SfmImageRecord());
    ASSERT_TRUE(back.ReadBundleFile(file("bundle.out")));
    EXPECT_DOUBLE_EQ(back.bundle_version, 0.3);
    // Image 1 is not in the added list, so it has no camera to restore.
    EXPECT_FALSE(back.images[1].camera_valid);
    for (int c = 0; c < 2; ++c) {
        const SfmImageRecord& rec = back.images[static_cast<std::size_t>(r.added[static_cast<std::size_t>(c)])];
        const CameraParams& cam = r.cameras[static_cast<std::size_t>(c)];
        ASSERT_TRUE(rec.camera_valid);
        EXPECT_NEAR(rec.stored_focal, cam.focal, 1e-6);
        EXPECT_NEAR(rec.stored_radial[0], cam.radial[0], 1e-12);
        EXPECT_NEAR(rec.stored_radial[1], cam.radial[1], 1e-12);
        // The file stores a translation and not a centre. With R the rotation and c the position,
        // the stored vector is -R * c, so t is computed here and compared with its sign changed.
        double t[3];
        matrix_product_3x3_vec(cam.rotation, cam.position, t);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(rec.stored_rotation[k], cam.rotation[k], 1e-9);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(rec.stored_translation[k], -t[k], 1e-9);
        // The stored projection reproduces the camera's projection.
        double proj[2];
        ASSERT_TRUE(rec.StoredCameraSeesPoint(r.points[0].p, proj));
        // Project applies no distortion, so the expected position is built in two steps: the plain
        // projection, then a radial factor. rho is the squared image radius divided by the squared
        // focal length, and the factor is 1 + k1 * rho + k2 * rho^2.
        const v2_t x = sfmtest::Project(cam, r.points[0]);
        const double rho = (x.p[0] * x.p[0] + x.p[1] * x.p[1]) / (cam.focal * cam.focal);
        const double s = 1.0 + cam.radial[0] * rho + cam.radial[1] * rho * rho;
        EXPECT_NEAR(proj[0], s * x.p[0], 1e-6);
        EXPECT_NEAR(proj[1], s * x.p[1], 1e-6);
    }
    ASSERT_EQ(back.points.size(), 2u);
    EXPECT_NEAR(back.points[1].pos[0], -0.4, 1e-9);
    EXPECT_FLOAT_EQ(back.points[0].colour[1], 21.0f);
    // Views come back with image numbers and in the order in which they were written, not sorted
    // by image.
    EXPECT_EQ(back.points[0].views, (std::vector<TrackView>{{2, 3}, {0, 4}}));

    // The image count must agree.
    TestEngine wrong;
    // Four records against the 3 images in the file. The refusal must come before any point is
    // stored, which the empty point list confirms.
    wrong.images.assign(4, SfmImageRecord());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(wrong.ReadBundleFile(file("bundle.out")));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: number of images doesn't match file!\n"),
              std::string::npos);
    EXPECT_TRUE(wrong.points.empty());
}

TEST_F(EngineFiles, OldSceneVersionsAndInvalidCameras)
{
    // Version 0.1 (no header): focal lines only, views without positions.
    // Camera 1 has focal 100 and is invalid; its views are dropped.
    WriteAll(file("old.out"), "2 1\n"
                              "500\n1 0 0\n0 1 0\n0 0 1\n0 0 5\n"
                              "100\n1 0 0\n0 1 0\n0 0 1\n0 0 5\n"
                              "0 0 0\n255 255 255\n2 0 1 1 2\n");
    TestEngine app;
    app.images.assign(2, SfmImageRecord());
    ASSERT_TRUE(app.ReadBundleFile(file("old.out")));
    // The version is taken from the missing header: a file that starts directly with the counts is
    // read as 0.1.
    EXPECT_DOUBLE_EQ(app.bundle_version, 0.1);
    EXPECT_TRUE(app.images[0].camera_valid);
    EXPECT_FALSE(app.images[1].camera_valid);
    // Version 0.1 cameras are stored mirrored: the point lies behind the
    // camera as stored (camera z = +5), and that view is kept.
    ASSERT_EQ(app.points.size(), 1u);
    // num_views keeps the count given in the file, 2, while the view list holds just the one view
    // whose camera is valid. The two numbers may therefore differ after loading.
    EXPECT_EQ(app.points[0].num_views, 2);
    EXPECT_EQ(app.points[0].views, (std::vector<TrackView>{{0, 1}}));

    // The same point in front of the camera: kept in 0.3, dropped in 0.2.
    const std::string body = "1 1\n"
                             "500 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 -5\n"
                             "0 0 0\n1 2 3\n1 0 4";
    // Both files share the body up to the view's image and key. Version 0.3 also needs a position
    // after them, so 0.5 0.5 is appended there and left out for 0.2.
    WriteAll(file("v3.out"), "# Bundle file v0.3\n" + body + " 0.5 0.5\n");
    WriteAll(file("v2.out"), "# Bundle file v0.2\n" + body + "\n");
    TestEngine a3, a2;
    a3.images.assign(1, SfmImageRecord());
    a2.images.assign(1, SfmImageRecord());
    ASSERT_TRUE(a3.ReadBundleFile(file("v3.out")));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(a2.ReadBundleFile(file("v2.out")));
    const std::string out = testing::internal::GetCapturedStdout();
    // The point is at the origin and the translation is -5 in z, so its camera z is -5. That is in
    // front for a camera looking down its negative z axis.
    EXPECT_EQ(a3.points[0].views.size(), 1u);
    EXPECT_TRUE(a2.points[0].views.empty());
    EXPECT_NE(out.find("Removing view 0 from point 0 [cheirality]"), std::string::npos);

    // The z translation goes from -5 to 5 while the last rotation entry stays 1, as happens when
    // the camera's and the world's z axes both change sign. The comparison with -0.0 would accept
    // plain zero too, since the two compare equal.
    a3.FixReflectionBug();
    EXPECT_EQ(a3.images[0].stored_translation[2], 5.0);
    EXPECT_EQ(a3.images[0].stored_rotation[8], 1.0);
    EXPECT_EQ(a3.points[0].pos[2], -0.0);
}

TEST_F(EngineFiles, MalformedSceneFilesAreRefused)
{
    // A complete, valid camera block, so the cases that append to it fail because of what follows
    // the camera.
    const std::string cam = "500 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 -5\n";
    // Each case breaks the format in one place. The huge counts, 2000000000 and 900000000, still
    // fit in a 32-bit int, so they have to be refused for what they claim and not because the
    // number can't be parsed.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no counts", "# Bundle file v0.3\n"},
        {"counts not numbers", "# Bundle file v0.3\nx y\n"},
        {"truncated camera", "# Bundle file v0.3\n1 0\n500 0 0\n1 0 0\n"},
        {"negative point count", "# Bundle file v0.3\n1 -4\n" + cam},
        {"huge point count", "# Bundle file v0.3\n1 2000000000\n" + cam},
        {"view image out of range", "# Bundle file v0.3\n1 1\n" + cam + "0 0 0\n1 2 3\n1 7 0 0 0\n"},
        {"negative key", "# Bundle file v0.3\n1 1\n" + cam + "0 0 0\n1 2 3\n1 0 -3 0 0\n"},
        {"key beyond the image's keys", "# Bundle file v0.3\n1 1\n" + cam + "0 0 0\n1 2 3\n1 0 99 0 0\n"},
        {"huge view count", "# Bundle file v0.3\n1 1\n" + cam + "0 0 0\n1 2 3\n900000000 0 1\n"},
        {"truncated views", "# Bundle file v0.3\n1 1\n" + cam + "0 0 0\n1 2 3\n3 0 1 0 0\n"},
        {"overlong first line", std::string(400, '#') + "\n1 0\n" + cam},
        {"overlong token", "# Bundle file v0.3\n1 0\n" + std::string(5000, '5') + "\n"},
    };
    for (const auto& c : cases) {
        WriteAll(file("bad.out"), c.text);
        TestEngine app;
        // One image matches the count in the headers, and its five keys give the key check a
        // bound: key 99 is refused here because the image has keys.
        app.images.assign(1, SfmImageRecord());
        app.images[0].keys.assign(5, Keypoint());
        // A stand-alone point placed before the read. If it is still the single entry afterwards,
        // the failed read has not touched the point list.
        app.points.resize(1);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(app.ReadBundleFile(file("bad.out"))) << c.name;
        // Ends the capture and discards the messages. The framework allows one stdout capture at a
        // time, so it must end before the next case starts another.
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(app.images[0].camera_valid) << c.name;
        EXPECT_EQ(app.points.size(), 1u) << c.name; // nothing replaced
    }
    TestEngine app;
    app.images.assign(1, SfmImageRecord());
    EXPECT_FALSE(app.ReadBundleFile(file("missing.out")));
}

TEST_F(EngineFiles, PlyPointsSkipRemovedPointsAndMarkCameras)
{
    TestEngine app;
    std::vector<v3_t> pts(10), cols(10, v3_new(1, 2, 3));
    for (int p = 0; p < 10; ++p)
        pts[static_cast<std::size_t>(p)] = v3_new(p, 0, 0);
    // Pure blue marks points 3 and 7 as removed, so the writer must leave them out.
    cols[3] = v3_new(0, 0, 255);
    cols[7] = v3_new(0, 0, 255);
    std::vector<CameraParams> cams;
    for (int c = 0; c < 3; ++c)
        cams.push_back(sfmtest::LookAtOrigin(v3_new(c, 0.0, 4.0), 500.0));
    ASSERT_TRUE(app.DumpPointsToPly(dir, "points.ply", 10, 3, pts.data(), cols.data(), cams.data()));
    const std::string text = ReadAll(file("points.ply"));
    // 14 vertices are the 8 remaining points plus two for each of the 3 cameras, one at the centre
    // and one marker. The header count has to agree with the lines counted below.
    EXPECT_NE(text.find("element vertex 14\n"), std::string::npos);
    const std::size_t body = text.find("end_header\n");
    ASSERT_NE(body, std::string::npos);
    int lines = 0;
    // "end_header\n" is 11 characters long, so counting starts at the first vertex line.
    for (std::size_t k = body + 11; k < text.size(); ++k)
        lines += text[k] == '\n';
    EXPECT_EQ(lines, 14);
    // Point 3 would print these coordinates. The cameras are at x = 0, 1 and 2, so none of them
    // can produce the same text.
    EXPECT_EQ(text.find("3.000000e+00 0.000000e+00"), std::string::npos);
    // Camera 0 is drawn green and camera 1 red. Camera 0 sits at (0, 0, 4).
    EXPECT_NE(text.find("0.000000e+00 0.000000e+00 4.000000e+00 0 255 0\n"), std::string::npos);
    EXPECT_NE(text.find("1.000000e+00 0.000000e+00 4.000000e+00 255 0 0\n"), std::string::npos);
    // The marker sits 0.05 towards the scene.
    EXPECT_NE(text.find("0.000000e+00 0.000000e+00 3.950000e+00 255 255 0\n"), std::string::npos);
}

TEST_F(EngineFiles, TrackFileAndMatchTableRoundTrip)
{
    TestEngine app;
    app.images.assign(3, SfmImageRecord());
    for (SfmImageRecord& rec : app.images)
        rec.keys.assign(50, Keypoint());
    app.tracks.resize(2);
    app.tracks[0].views = {{0, 1}, {2, 5}};
    app.tracks[1].views = {{1, 7}, {2, 8}, {0, 9}};
    ASSERT_TRUE(app.WriteTrackFile(file("tracks.txt")));
    // The first line has the image and track counts. Each track then has its view count and its
    // image and key pairs, with a blank before the line end that belongs to the expected format.
    EXPECT_EQ(ReadAll(file("tracks.txt")), "3 2\n2 0 1 2 5 \n3 1 7 2 8 0 9 \n");

    // Match table: pairs (0, 2) with 17 matches (one double) and (1, 0) with 3.
    std::string table = "0 2\n17\n";
    // Keys 0 to 15 are matched to keys 10 to 25. The extra line "40 10" uses second key 10 again,
    // so pruning takes 17 matches down to 16, exactly the default minimum, and the pair stays.
    for (int k = 0; k < 16; ++k)
        table += std::to_string(k) + " " + std::to_string(k + 10) + "\n";
    table += "40 10\n";
    table += "1 0\n3\n1 2\n3 4\n5 6\n";
    WriteAll(file("matches.txt"), table);
    app.match_table_file = file("matches.txt");
    // The match table gets its three image rows before the load.
    app.matches.Resize(3);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app.LoadMatchesOnce());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(app.matches_pruned);
    ASSERT_TRUE(app.ImagesMatch(0, 2));
    EXPECT_EQ(app.matches.GetMatchList(GetMatchIndex(0, 2)).size(), 16u); // double pruned
    EXPECT_FALSE(app.ImagesMatch(1, 0));                                  // 3 < 16: removed

    // Once pruned, the file is not read again.
    WriteAll(file("matches.txt"), "garbage\n");
    // Reading the garbage would make the call fail, so success together with the unchanged match
    // proves that the first result is reused.
    EXPECT_TRUE(app.LoadMatchesOnce());
    EXPECT_TRUE(app.ImagesMatch(0, 2));
}

TEST_F(EngineFiles, MalformedMatchTablesAreRefused)
{
    // With 3 images of 50 keys, image 3 and key 50 are the first values out of range. The
    // truncated block has two good matches before it ends, which checks that part of a list is not
    // kept.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"pair not numbers", "a b\n1\n0 0\n"},
        {"one index", "0\n1\n0 0\n"},
        {"image out of range", "0 3\n1\n0 0\n"},
        {"negative image", "-1 0\n1\n0 0\n"},
        {"missing count", "0 1\n"},
        {"negative count", "0 1\n-2\n"},
        {"count beyond the file", "0 1\n100000000\n0 0\n"},
        {"truncated block", "0 1\n3\n0 0\n1 1\n"},
        {"key out of range", "0 1\n1\n0 50\n"},
        {"negative key", "0 1\n1\n-1 0\n"},
        {"key not a number", "0 1\n1\n0 x\n"},
        {"index overflow", "0 1\n1\n0 99999999999999999999\n"},
        {"overlong line", "0 1 " + std::string(300, '7') + "\n1\n0 0\n"},
    };
    for (const auto& c : cases) {
        WriteAll(file("bad.txt"), c.text);
        TestEngine app;
        app.images.assign(3, SfmImageRecord());
        for (SfmImageRecord& rec : app.images)
            rec.keys.assign(50, Keypoint());
        app.match_table_file = file("bad.txt");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(app.LoadMatchesOnce()) << c.name;
        testing::internal::GetCapturedStdout();
        // matches_pruned must stay false after a failure, because a true value makes later calls
        // skip the file.
        EXPECT_FALSE(app.matches_pruned) << c.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(app.matches.GetEntries(i).empty()) << c.name;
    }
    TestEngine app;
    app.images.assign(2, SfmImageRecord());
    app.match_table_file = file("missing.txt");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(app.LoadMatchesOnce());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[LoadMatchTable] Error opening file"), std::string::npos);
    // A failed load leaves the engine able to try again.
    EXPECT_FALSE(app.ComputeGeometricConstraints(0, 0));
}

TEST_F(EngineFiles, FisheyeParameters)
{
    // Besides the four known fields, the text has an unknown field, a blank line and a last line
    // ending in a carriage return. None of them may stop the reading or spoil a value.
    WriteAll(file("fish.txt"), "FisheyeCenter: 12.5 -3\nFisheyeRadius: 480\nLensMaker: Foo\n\n"
                               "FisheyeAngle: 185\nFisheyeFocal: 300.25\r\n");
    FisheyeParameters p;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ReadFisheyeParameters(file("fish.txt"), p));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unrecognized fisheye field LensMaker:\n"),
              std::string::npos);
    EXPECT_EQ(p.centre_x, 12.5);
    EXPECT_EQ(p.centre_y, -3.0);
    EXPECT_EQ(p.radius, 480.0);
    EXPECT_EQ(p.angle, 185.0);
    EXPECT_EQ(p.focal, 300.25);

    // The centre takes two arguments and the other fields one. The cases cover too few, too many,
    // text in place of a number, and a line above the 255 character limit.
    const struct {
        std::string text;
        const char* message;
    } bad[] = {
        {"FisheyeCenter: 12\n", "FisheyeCenter needs two arguments!\n"},
        {"FisheyeRadius: 1 2\n", "FisheyeRadius needs one argument!\n"},
        {"FisheyeAngle:\n", "FisheyeAngle needs one argument!\n"},
        {"FisheyeFocal: 3 4 5\n", "FisheyeFocal needs one argument!\n"},
        {"FisheyeFocal: abc\n", "is not a number"},
        {"FisheyeFocal: " + std::string(300, '1') + "\n", "longer than 255"},
    };
    for (const auto& b : bad) {
        WriteAll(file("fish.txt"), b.text);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ReadFisheyeParameters(file("fish.txt"), p)) << b.text;
        EXPECT_NE(testing::internal::GetCapturedStdout().find(b.message), std::string::npos) << b.text;
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ReadFisheyeParameters(file("none.txt"), p));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error opening fisheye parameters file"), std::string::npos);

    // Leading, repeated and trailing separators produce no empty pieces.
    EXPECT_EQ(SplitString("  a bb  c ", " "), (std::vector<std::string>{"a", "bb", "c"}));
}

TEST_F(EngineFiles, IgnoreListAndConstraints)
{
    TestEngine app;
    app.images.assign(6, SfmImageRecord());
    // Valid images are 0 to 5, so -1 and 6 lie just outside. They are reported but the call still
    // succeeds, and the lines after them, including one with trailing words, are still used.
    WriteAll(file("ignore.txt"), "2\n-1\n6\n\n4 trailing words\n");
    app.ignore_file = file("ignore.txt");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(app.ReadIgnoreFile());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[SifterApp::ReadIgnoreFile] Error: image -1 out of range\n"), std::string::npos);
    EXPECT_NE(out.find("[SifterApp::ReadIgnoreFile] Error: image 6 out of range\n"), std::string::npos);
    EXPECT_TRUE(app.images[2].ignored);
    EXPECT_TRUE(app.images[4].ignored);
    EXPECT_FALSE(app.images[0].ignored);

    // A line without a leading number is reported, not read as image 0.
    WriteAll(file("ignore.txt"), "abc\n");
    EXPECT_FALSE(app.ReadIgnoreFile());
    EXPECT_FALSE(app.images[0].ignored);

    // Six numbers follow the image number: three values, then three weights. For image 5 the
    // second value is 2.0 with weight 4, and the two entries given as -999 come out switched off.
    // Image 9 doesn't exist, yet the call succeeds.
    WriteAll(file("cc.txt"), "% comment\n 1 2 3 4 5 6 7\n5 -999 2.0 -999 1 4 1\n9 1 1 1 1 1 1\n");
    EXPECT_TRUE(app.ReadCameraConstraints(file("cc.txt")));
    EXPECT_EQ(app.images[5].constraint_on[0], 0);
    EXPECT_EQ(app.images[5].constraint_on[1], 1);
    EXPECT_EQ(app.images[5].constraint_value[1], 2.0);
    EXPECT_EQ(app.images[5].constraint_weight[1], 4.0);
    EXPECT_EQ(app.images[5].constraint_on[2], 0);
    EXPECT_EQ(app.images[1].constraint_on[0], 0); // the line starting with a blank is skipped
    // Unlike a scene file, a constraints file may be absent: that counts as success.
    EXPECT_TRUE(app.ReadCameraConstraints(file("absent.txt")));
    // Too few numbers make the call fail, and image 3 must not be left with a constraint that was
    // read halfway.
    WriteAll(file("cc.txt"), "3 1 2\n");
    EXPECT_FALSE(app.ReadCameraConstraints(file("cc.txt")));
    EXPECT_EQ(app.images[3].constraint_on[0], 0);

    app.points.resize(3);
    app.points[1].pos[0] = 5.0;
    app.points[2].pos[0] = 10.0;
    // The first three numbers locate a point and the last three are its constraint. (4.9, 0, 0) is
    // 0.1 away from point 1, so the constraint goes to that point.
    WriteAll(file("pc.txt"), "4.9 0 0 1 2 3\n");
    app.point_constraint_file = file("pc.txt");
    EXPECT_TRUE(app.ReadPointConstraints());
    // Three numbers per point, so point 1 owns entries 3 to 5. Its z is stored with the opposite
    // sign, 3 becoming -3, and points without a constraint hold zeros.
    ASSERT_EQ(app.point_constraints.size(), 9u);
    EXPECT_EQ(app.point_constraints[3], 1.0);
    EXPECT_EQ(app.point_constraints[5], -3.0);
    EXPECT_EQ(app.point_constraints[0], 0.0);
    WriteAll(file("pc.txt"), "4.9 0 0 1 2\n");
    EXPECT_FALSE(app.ReadPointConstraints());
}

TEST_F(EngineFiles, FocalAndRotationEditsWriteTheOldSceneForm)
{
    // The edit calls below use relative file names, so the working directory is moved to the
    // test's own. It applies to the whole process and must be put back. The checks after the
    // change are non-fatal, so the restoring line at the end is reached.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
    TestEngine app;
    app.images.assign(2, SfmImageRecord());
    app.images[0].camera_valid = true;
    app.images[0].stored_focal = 500.0;
    app.images[0].stored_translation[0] = 1.0;
    app.points.resize(1);
    app.points[0].views = {{0, 3}};

    // One line per image, a name and a factor. Image 0 goes from 500 to 1000, and its stored
    // projection must follow, or the two would disagree.
    WriteAll(file("scale.txt"), "a.jpg 2\nb.jpg 3\n");
    EXPECT_TRUE(app.ScaleFocal("scale.txt"));
    EXPECT_EQ(app.images[0].stored_focal, 1000.0);
    EXPECT_EQ(app.images[0].stored_projection[0], 1000.0);
    // The first 20 characters are "2 1" and a line holding just the focal length. There is no
    // version header, which makes this the 0.1 form.
    EXPECT_EQ(ReadAll(file("bundle.scale.out")).substr(0, 20), "2 1\n1.000000000e+03\n");

    WriteAll(file("rot.txt"), "a.jpg 90\nb.jpg 0\n");
    // A turn of 90 degrees takes the translation from (1, 0, 0) to (0, 1, 0), within the rounding
    // of the sine and cosine.
    EXPECT_TRUE(app.RotateCameras("rot.txt"));
    EXPECT_NEAR(app.images[0].stored_translation[0], 0.0, 1e-7);
    EXPECT_NEAR(app.images[0].stored_translation[1], 1.0, 1e-7);
    // Image 1 has no valid camera and is written as a zero focal length, three zero rotation rows
    // and a zero translation, so later cameras keep their place in the file.
    EXPECT_NE(ReadAll(file("bundle.rotated.out")).find("0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n"), std::string::npos);

    WriteAll(file("short.txt"), "a.jpg 2\n");
    // One line for two images is refused as a whole. Had the first factor been applied before the
    // check, the focal length would now be 2000.
    EXPECT_FALSE(app.ScaleFocal("short.txt"));
    EXPECT_EQ(app.images[0].stored_focal, 1000.0);

    // Image 1 was never given a valid camera, so this also shows that the distortion is cleared
    // without regard to camera_valid.
    app.images[1].stored_radial[0] = 0.5;
    app.ZeroDistortion();
    EXPECT_EQ(app.images[1].stored_radial[0], 0.0);
    // Restored before the fixture removes the directory that is current until now.
    QDir::setCurrent(previous);
}
