// InitDeviceObjects on generated model files: lines, buffers, vertices, the planet's
// facets, the facet tables and every refusal.
#include "app_fixture.h"

#include "../view/view_test_support.h"
#include "view/log_file.h"
#include "view/model_files.h"
#include "view/state.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace viewapp {
namespace {

// Radius at which every planet corner and facet centroid is expected to lie. The expected
// positions below are unit directions scaled by it.
constexpr float R = 2939.6f;

// Takes the length in double before dividing, so the expected directions carry less rounding than
// the float values under test. The caller must pass a non-zero vector.
D3DXVECTOR3 Unit(float x, float y, float z)
{
    const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    return D3DXVECTOR3(float(x / length), float(y / length), float(z / length));
}

// Direction of corner `corner` of sphere triangle t as the generator places it.
D3DXVECTOR3 SphereDirection(int t, int corner)
{
    // Asks SphereVertices for 3t + 3 vertices, just enough to reach triangle t's last corner, and
    // takes the one at 3t + corner. For example, t 9 and corner 2 gives vertex 29.
    const DawVertex v = SphereVertices(3 * t + 3)[static_cast<std::size_t>(3 * t + corner)];
    return Unit(v.px, v.py, v.pz);
}

void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Counts the symlinks in /proc/self/fd. The directory iterator holds its own descriptor while
// counting, but it does so in both the before and after calls, so comparing the two counts stays
// fair.
int OpenDescriptors()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.is_symlink() ? 1 : 0;
    return count;
}

// The terrain atlas: corners 0, 1 and 2 of each tile type, in texels.
const float TILE_TEXELS[9][6] = {
    {517, 841, 515, 843, 516, 843},          {511.5f, 1, 1020, 883, 3, 883},
    {1023.5f, 883, 515, 1, 1532, 1},         {1535.5f, 1, 2044, 883, 1027, 883},
    {2047.5f, 883, 1539, 1, 2556, 1},        {511.5f, 886, 1020, 1768, 3, 1768},
    {1023.5f, 1768, 515, 886, 1532, 886},    {1535.5f, 886, 2044, 1768, 1027, 1768},
    {2047.5f, 1768, 1539, 886, 2556, 886},
};

// Pairs a file under Meshes with the exact log line that must end the log once that file fails to
// open.
struct MissingCase {
    const char* file;
    const char* line;
};

class ModelFiles : public AppTest {
protected:
    // A model file that does not open: creating the device objects stops with its
    // line, nothing after it and no descriptor left open. A folder in its place does
    // not open either.
    void ExpectEachStopsWithItsLine(const std::vector<MissingCase>& cases, bool folderInPlace)
    {
        // Each case hides one file and puts it back before the next case, so at most one file is
        // ever absent.
        for (const MissingCase& c : cases) {
            SCOPED_TRACE(c.file);
            const std::string path = folder_ + "/Meshes/" + c.file;
            // Renaming keeps the file's bytes so the rename at the end of the loop restores it
            // unchanged.
            std::filesystem::rename(path, path + ".away");
            if (folderInPlace) std::filesystem::create_directory(path);
            viewtest::CaptureLog();
            // The count is taken after the log capture starts, so any descriptor the capture
            // itself holds is counted on both sides.
            const int descriptors = OpenDescriptors();
            EXPECT_EQ(app_->InitDeviceObjects(), APP_E_MEDIA_MISSING);
            EXPECT_EQ(OpenDescriptors(), descriptors);
            const std::string log = viewtest::LogText();
            // Only the tail is compared, because lines written before the failure may come first.
            // If the log is shorter than the line, substr throws std::out_of_range.
            EXPECT_EQ(log.substr(log.size() - std::strlen(c.line)), c.line);
            // Neither the success line nor any other exit line may appear once a file is refused.
            EXPECT_EQ(log.find("exiting"), std::string::npos);
            // Frees whatever the failed attempt made, so the next case's InitDeviceObjects starts
            // from a freed state.
            app_->FreeDeviceObjects();
            // The empty folder must go first: renaming a file onto an existing directory fails.
            if (folderInPlace) std::filesystem::remove(path);
            std::filesystem::rename(path + ".away", path);
        }
    }
};

TEST_F(ModelFiles, CompleteLoadWritesItsLinesAndCreatesTheBuffersInOrder)
{
    MakeDevice();
    // This text appears after "Mode: " in the first log line.
    std::strcpy(app_->DeviceText, "HAL (hw vp): 640x480");
    ASSERT_EQ(app_->InitDeviceObjects(), S_OK);

    EXPECT_EQ(viewtest::LogText(),
              "Build: 142 (11/01/2002)  Mode: HAL (hw vp): 640x480\r\n"
              "InitDeviceObjects() called!\r\n"
              "InitDeviceObjects() font for HUD loaded!\r\n"
              "InitDeviceObjects() created all vertex buffers!\r\n"
              "Creating memory (6 vertices) for polygon object number 0...\r\n"
              "Creating memory (9 vertices) for polygon object number 1...\r\n"
              "Creating memory (6750 vertices) for polygon object number 2...\r\n"
              "Creating memory (3 vertices) for polygon object number 3...\r\n"
              "Creating memory (3 vertices) for polygon object number 4...\r\n"
              "Creating memory (13500 vertices) for polygon object number 5...\r\n"
              "Creating memory (3 vertices) for polygon object number 6...\r\n"
              "Creating memory (3 vertices) for polygon object number 7...\r\n"
              "InitDeviceObjects() exiting sucessfully!\r\n");

    // The scene's buffers (length, format), then the models'; all write-only, managed.
    std::vector<std::pair<DWORD, DWORD>> expected = {{320, 0x112}, {384, 0x112}, {128, 0x112}, {38400, 0x112}};
    // The 4 scene buffers, then these 32, then one more, and then one buffer per model in log
    // order.
    for (int i = 0; i < 32; ++i) expected.push_back({48000, 0x212});
    expected.push_back({6240, 0x42});
    // 32 bytes per vertex, the same stride the short-file test uses. For example, 6750 vertices
    // make a 216000-byte buffer.
    for (DWORD vertices : {6u, 9u, 6750u, 3u, 3u, 13500u, 3u, 3u}) expected.push_back({vertices * 32, 0x112});
    std::vector<std::pair<DWORD, DWORD>> created;
    for (const DeviceCall& call : device_->Named("CreateVertexBuffer")) {
        EXPECT_EQ(call.args[1], D3DUSAGE_WRITEONLY);
        EXPECT_EQ(call.args[3], static_cast<DWORD>(D3DPOOL_MANAGED));
        created.push_back({call.args[0], call.args[2]});
    }
    EXPECT_EQ(created, expected);

    // TriangleCount is VertexCount divided by 3: 13500 / 3 = 4500, and object 1's 9 vertices give
    // 3.
    EXPECT_EQ(app_->PolygonObjects[2].VertexCount, 13500);
    EXPECT_EQ(app_->PolygonObjects[2].TriangleCount, 4500);
    EXPECT_EQ(app_->PolygonObjects[1].TriangleCount, 3);
    EXPECT_NE(app_->Planet.Sphere, nullptr);
}

TEST_F(ModelFiles, ModelVerticesKeepPositionAndTextureAndNormaliseTheNormal)
{
    MakeDevice();
    ASSERT_EQ(app_->InitDeviceObjects(), S_OK);
    // O-4 vertex k: position (2k, 2(k % 3), -2k), normal (0, 0, 2 + k), u 0.1k, v 0.2k.
    const std::vector<ModelVertex> v = ReadVertices(app_->PolygonObjects[1].VertexBuffer, 9);
    // Worked from the pattern for k = 5: position (10, 2 × 2, -10). The normal (0, 0, 7)
    // normalises to (0, 0, 1). U is 0.5 and V is 1.0.
    EXPECT_EQ(v[5].Position, D3DXVECTOR3(10.0f, 4.0f, -10.0f));
    EXPECT_EQ(v[5].Normal, D3DXVECTOR3(0.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(v[5].U, 0.5f);
    EXPECT_FLOAT_EQ(v[5].V, 1.0f);
}

TEST_F(ModelFiles, SevenVerticesMakeTwoTrianglesAndAShortFileRepeatsItsLastValue)
{
    // Count 7, six whole vertices and the position of the seventh (-6 last).
    std::vector<std::uint8_t> image = DawImage(7, {});
    for (int k = 0; k < 7; ++k) {
        // Each vertex is eight floats: position (k, 2, -6), normal (0, 3, 0), then U and V.
        for (float f : {1.0f * k, 2.0f, -6.0f, 0.0f, 3.0f, 0.0f, 0.25f, 0.75f}) {
            // Bytes are copied in host order, the order the loader reads them in.
            const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
            image.insert(image.end(), p, p + 4);
        }
    }
    // The 2-byte header, six whole 32-byte vertices, and 12 bytes holding the seventh vertex's
    // three position floats.
    image.resize(2 + 6 * 32 + 12);
    viewtest::WriteBytes(folder_ + "/Meshes/E-10.DAW", image);
    MakeDevice();
    ASSERT_EQ(app_->InitDeviceObjects(), S_OK);

    EXPECT_EQ(app_->PolygonObjects[0].VertexCount, 7);
    // Triangles are whole vertex triples only: 7 / 3 rounds down to 2.
    EXPECT_EQ(app_->PolygonObjects[0].TriangleCount, 2);
    const std::vector<ModelVertex> v = ReadVertices(app_->PolygonObjects[0].VertexBuffer, 7);
    EXPECT_EQ(v[6].Position, D3DXVECTOR3(6.0f, 2.0f, -6.0f));
    // Every missing float takes the last value read, -6. The normal (-6, -6, -6) therefore
    // normalises to -1/√3 on each axis, and U and V are both -6.
    const float n = -1.0f / std::sqrt(3.0f);
    ExpectNear(v[6].Normal, D3DXVECTOR3(n, n, n), 1e-6f);
    EXPECT_EQ(v[6].U, -6.0f);
    EXPECT_EQ(v[6].V, -6.0f);
}

TEST_F(ModelFiles, PlanetFacetsAreOnThePlanetWithTheirLevelsRotationsAndTiles)
{
    MakeDevice();
    ASSERT_EQ(app_->InitDeviceObjects(), S_OK);
    const PlanetFacets& planet = app_->Planet;

    // Triangle 9: level byte 255 (level 0), rotation count 4 (acts as 1).
    // Triangle 7: level 7, rotation count 2. Triangle 10: level 1, no rotation.
    struct Case {
        int t, level;
        // Corner 0 of triangle 9 holds what was originally corner 1, and so on.
        int from[3];  // original corner now in corners 0, 1, 2
    };
    for (const Case& c : {Case{9, 0, {1, 2, 0}}, Case{7, 7, {2, 0, 1}}, Case{10, 1, {0, 1, 2}}}) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(planet.Level[c.t], c.level);
        EXPECT_EQ(planet.DrawOrder[c.t], c.t);
        for (int corner = 0; corner < 3; ++corner) {
            const ModelVertex& v = planet.Sphere[3 * c.t + corner];
            // A rotated corner keeps its original corner's direction, lifted to radius R.
            ExpectNear(v.Position, SphereDirection(c.t, c.from[corner]) * R, 2e-3f);
            // The normal travels with its vertex, so it still names the triangle and the original
            // corner.
            EXPECT_EQ(v.Normal, D3DXVECTOR3(float(c.t), float(c.from[corner]), 0.0f));
            // The texture coordinates follow the corner's new slot (corner), not the corner it
            // came from (from[corner]).
            EXPECT_FLOAT_EQ(v.U, TILE_TEXELS[c.level][2 * corner] / 2048.0f);
            EXPECT_FLOAT_EQ(v.V, TILE_TEXELS[c.level][2 * corner + 1] / 2048.0f);
        }
        // The centroid: mean of the corners on the planet, lifted back onto it.
        D3DXVECTOR3 mean = (SphereDirection(c.t, 0) + SphereDirection(c.t, 1) + SphereDirection(c.t, 2)) * R / 3.0f;
        // Rotation does not change the centroid, since it depends only on the set of the three
        // corners.
        ExpectNear(planet.Centroids[c.t], Unit(mean.x, mean.y, mean.z) * R, 2e-3f);
        // Normalising and rescaling puts the centroid on the sphere rather than inside it.
        EXPECT_NEAR(D3DXVec3Length(&planet.Centroids[c.t]), R, 1e-3f);
    }
}

TEST_F(ModelFiles, FacetTablesTakeTheFirstFiveBytesOfEachRecord)
{
    MakeDevice();
    ASSERT_EQ(app_->InitDeviceObjects(), S_OK);
    // Facet file 8, record 395: q = 403: type 7, shift 1, heights 1, -3, 2.
    const FacetData& facet = app_->Facets[8];
    // Facet file n fills Facets[n + 1], so facet07.DAW fills Facets[8] and facet-1.DAW fills
    // Facets[0].
    EXPECT_EQ(facet.TileType[395], 7);
    EXPECT_EQ(facet.CornerShift[395], 1);
    EXPECT_EQ(facet.HeightA[395], 1);
    EXPECT_EQ(facet.HeightB[395], -3);
    EXPECT_EQ(facet.HeightC[395], 2);
    // Facet file 0, record 4: heights 1, -4, -1.
    EXPECT_EQ(app_->Facets[0].HeightB[4], -4);
    EXPECT_EQ(app_->Facets[0].HeightC[4], -1);
}

TEST_F(ModelFiles, ShortFacetAndMacroFilesLeaveZeros)
{
    std::vector<std::uint8_t> facet = FacetImage(2);
    // 100 whole 7-byte records, then 3 bytes of record 100.
    facet.resize(7 * 100 + 3);
    viewtest::WriteBytes(folder_ + "/Meshes/facet01.DAW", facet);
    std::vector<std::uint8_t> macro = MacroImage(4500);
    // The cut falls inside triangle 20's record, after its level but before its rotation.
    macro.resize(96 * 20 + 33);  // level of triangle 20, not its rotation
    viewtest::WriteBytes(folder_ + "/Meshes/macro.DAW", macro);
    MakeDevice();
    // These values are set before loading. The expectations show the load clears the tables rather
    // than leaving unread entries untouched.
    app_->Facets[2].TileType[150] = 9;
    app_->Planet.Level[3000] = 9;
    ASSERT_EQ(app_->InitDeviceObjects(), S_OK);

    EXPECT_EQ(app_->Facets[2].TileType[99], 101 % 9);
    // The partial record counts for nothing: even the fields its three bytes cover stay zero.
    EXPECT_EQ(app_->Facets[2].TileType[100], 0);
    EXPECT_EQ(app_->Facets[2].HeightA[100], 0);
    EXPECT_EQ(app_->Facets[2].TileType[150], 0);
    // Triangle 20 keeps the level it read; triangle 21 onward, which have no bytes, are zero.
    EXPECT_EQ(app_->Planet.Level[20], 20 % 9);
    EXPECT_EQ(app_->Planet.Level[21], 0);
    EXPECT_EQ(app_->Planet.Level[3000], 0);
    // Triangle 20 keeps its corners (its rotation was not read).
    ExpectNear(app_->Planet.Sphere[60].Position, SphereDirection(20, 0) * R, 2e-3f);
}

TEST_F(ModelFiles, EachMissingFileStopsWithItsLine)
{
    MakeDevice();
    // macro.DAW reports object 2, the same line as sphere.DAW.
    ExpectEachStopsWithItsLine({
                                   {"E-10.DAW", "Could not load polygon object (DAW file) number 0!\r\n"},
                                   {"O-4.DAW", "Could not load polygon object (DAW file) number 1!\r\n"},
                                   {"sphere.DAW", "Could not load polygon object (DAW file) number 2!\r\n"},
                                   {"macro.DAW", "Could not load polygon object (DAW file) number 2!\r\n"},
                                   {"farspher.DAW", "Could not load polygon object (DAW file) number 3!\r\n"},
                                   {"tactical.DAW", "Could not load polygon object (DAW file) number 7!\r\n"},
                                   {"facet-1.DAW", "Could not load facet data (DAW file) 0!\r\n"},
                                   {"facet07.DAW", "Could not load facet data (DAW file) 8!\r\n"},
                               },
                               false);
}

TEST_F(ModelFiles, AFolderInPlaceOfAFileCountsAsMissing)
{
    MakeDevice();
    ExpectEachStopsWithItsLine({
                                   {"macro.DAW", "Could not load polygon object (DAW file) number 2!\r\n"},
                                   {"O-4.DAW", "Could not load polygon object (DAW file) number 1!\r\n"},
                                   {"facet03.DAW", "Could not load facet data (DAW file) 4!\r\n"},
                               },
                               true);
}

TEST_F(ModelFiles, UnusableVertexCountsAreRefusedBeforeAnythingIsMade)
{
    MakeDevice();
    struct Case {
        const char* file;
        std::int16_t count;
        int vertices;
        int index;
    };
    for (const Case& c : {Case{"sphere.DAW", 13497, 13497, 2}, Case{"sphere.DAW", 13503, 13503, 2},
                          Case{"lightsph.DAW", 0, 0, 4}, Case{"deois.DAW", -3, 3, 6}}) {
        SCOPED_TRACE(c.count);
        // Rewrites the full set each time, so only this case's file is unusable.
        WriteModelFiles(folder_);
        // Object 2 is refused at 13497 and 13503 alike, since neither is 13500. A count of 0 is
        // refused, and so is -3 even with three vertices present.
        viewtest::WriteBytes(folder_ + "/Meshes/" + c.file, DawImage(c.count, SphereVertices(c.vertices)));
        viewtest::CaptureLog();
        // Drops the device calls recorded by the previous case.
        device_->Clear();
        const int descriptors = OpenDescriptors();
        EXPECT_EQ(app_->InitDeviceObjects(), APP_E_MEDIA_MISSING);
        EXPECT_EQ(OpenDescriptors(), descriptors);
        const std::string log = viewtest::LogText();
        const std::string line = "Could not load polygon object (DAW file) number " + std::to_string(c.index) + "!\r\n";
        EXPECT_EQ(log.substr(log.size() - line.size()), line);
        // No "Creating memory" line means the count was refused before any buffer was made.
        EXPECT_EQ(log.find("for polygon object number " + std::to_string(c.index) + "..."), std::string::npos);
        EXPECT_EQ(app_->PolygonObjects[c.index].VertexBuffer, nullptr);
        // The planet's sphere stays unmade only when the sphere file itself is the one refused.
        EXPECT_EQ(app_->Planet.Sphere == nullptr, c.index == 2);
        app_->FreeDeviceObjects();
    }
}

TEST_F(ModelFiles, WriteProtectedFacetFileCountsAsMissing)
{
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));
    std::filesystem::permissions(folder_ + "/Meshes", std::filesystem::perms(0755));
    // facet02.DAW, loaded as index 3, is read-only. facet03.DAW, index 4, is writable, so only
    // write access differs between the two loads.
    std::filesystem::permissions(folder_ + "/Meshes/facet02.DAW", std::filesystem::perms(0444));
    std::filesystem::permissions(folder_ + "/Meshes/facet03.DAW", std::filesystem::perms(0666));
    // Permissions bind only an unprivileged user: the loads run in a child as one.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A root process ignores file modes, so the child drops to user 65534. Exit code 3 marks a
        // failed switch.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        static FacetData facet;
        const bool refused = LoadFacetFile(facet, 3) == APP_E_MEDIA_MISSING;
        const bool readable = LoadFacetFile(facet, 4) == S_OK;
        // _exit skips the test framework's exit handlers and destructors, which belong to the
        // parent.
        _exit(refused && readable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent sees the child's refusal line, so the log is kept where both processes can read
    // it.
    EXPECT_EQ(viewtest::LogText(), "Could not load facet data (DAW file) 3!\r\n");
}

TEST(TileCorners, AtlasTrianglesAndUnknownTypes)
{
    float c[6];
    for (int type = 0; type < 9; ++type) {
        GetTileTexCoords(static_cast<std::int8_t>(type), c[0], c[1], c[2], c[3], c[4], c[5]);
        // Exact equality holds because both sides divide the same float by 2048.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(c[i], TILE_TEXELS[type][i] / 2048.0f) << type << " " << i;
    }
    // A tile type outside 0 to 8, above or below, takes type 0's corners.
    for (std::int8_t type : {std::int8_t(9), std::int8_t(-1), std::int8_t(-128)}) {
        GetTileTexCoords(type, c[0], c[1], c[2], c[3], c[4], c[5]);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(c[i], TILE_TEXELS[0][i] / 2048.0f) << int(type) << " " << i;
    }
}

}  // namespace
}  // namespace viewapp
