// The frame start and the loading screen: screen lines, presents, log lines and
// the texture set, on texture files the tests write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/graphics_application.h"
#include "tests/view_draw/draw_scene_support.h"
#include "view/draw_frame.h"
#include "view/log_file.h"

namespace fs = std::filesystem;

namespace {

struct ScreenLine {
    float x, y;
    D3DCOLOR colour;
    std::string text;
};

// A DDS file of one level: DXT1 (8-byte blocks) or DXT3 (16-byte blocks).
void WriteDds(const fs::path& path, unsigned size, bool dxt3)
{
    // One-level files hold one 4x4 block per 16 pixels, and at least one block. A 64-pixel DXT1
    // file has 16*16 = 256 blocks, so 128 + 2048 = 2176 bytes; a 4-pixel file has 1 block, so 136
    // bytes.
    const unsigned blocks = std::max(1u, size / 4) * std::max(1u, size / 4);
    std::vector<std::uint8_t> dds(128 + blocks * (dxt3 ? 16 : 8), 0);
    // Writes a 32-bit word at a byte offset in the header. The pixel data after the 128-byte
    // header stays zero, since only the header's shape matters to the loader.
    auto put = [&](size_t at, std::uint32_t v) { std::memcpy(dds.data() + at, &v, 4); };
    put(0, 0x20534444);
    put(4, 124);
    put(8, 0x1007);
    put(12, size);
    put(16, size);
    put(76, 32);
    put(80, 4);
    // The same four-byte format codes that the direct-rows test names dxt3 and dxt1.
    put(84, dxt3 ? 0x33545844u : 0x31545844u);
    put(108, 0x1000);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(dds.data()),
                                               static_cast<std::streamsize>(dds.size()));
}

// The twelve single textures. The first test expects one screen line per name, in this order,
// before the weapon and explosion sets.
const char* const SINGLE_NAMES[] = {"bluemars.dds", "wall.dds",  "floor.dds",    "World2a1.dds",
                                    "sunmap.dds",   "E-10.dds",  "E-10engine.dds", "E-10light.dds",
                                    "o-4.dds",      "tactical.dds", "facet01.dds", "cloud8.dds"};

class LoadingScreen : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        if (HasFatalFailure()) return;
        // The directory is named after the process id so that test processes running at once don't
        // share files. remove_all clears what an earlier run with the same id left behind.
        dir_ = fs::temp_directory_path() / ("loading_screen_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // Folders spelled in other cases than the program's paths.
        const fs::path media = dir_ / "TEXTURES";
        for (const char* name : SINGLE_NAMES) {
            const std::string n = name;
            // Only bluemars and cloud8 are DXT3, matching the formats the first test expects for
            // the planet and cloud textures. The 64-pixel size lets the loader build several
            // levels, for example 64, 32, 16, 8, 4, 2, 1 for the planet's 7.
            WriteDds(media / n, 64, n == "bluemars.dds" || n == "cloud8.dds");
        }
        // 20 weapons and 43 blasts, one 4x4 block each. Removing one of them is enough to break a
        // set.
        for (int k = 1; k <= 20; ++k) WriteDds(media / "weapons" / ("weapon" + std::to_string(k) + ".dds"), 4, false);
        for (int k = 1; k <= 43; ++k) WriteDds(media / "EXPLOSIONS" / ("blast" + std::to_string(k) + ".dds"), 4, false);
        previous_ = fs::current_path();
        // The program's relative texture paths and the log file resolve against the working
        // directory. previous_ is kept so TearDown can return to it.
        fs::current_path(dir_);
        // The log is opened after the directory change so that it lands in dir_, where Log() reads
        // it.
        OpenLogFile("logfile.txt");
        savedText_ = ScreenText;
        savedPause_ = FatalMessagePause;
        // Text is captured into lines_ instead of drawn. The HUD font test restores savedText_ to
        // see real pixels.
        ScreenText = [this](CockpitApplication&, float x, float y, D3DCOLOR colour, const char* text) {
            lines_.push_back({x, y, colour, text});
        };
        // Pauses are recorded instead of waited out, so a fatal-message test takes no 2000 ms.
        FatalMessagePause = [this](std::uint32_t ms) { pauses_.push_back(ms); };
        // Both optional lines are off unless a test turns them on.
        JoystickEnabled = 0;
        ForceFeedbackAvailable = 0;
    }
    void TearDown() override
    {
        // Device objects are freed while the device and hooks are still in place. The saved hooks
        // and directory are restored only if SetUp got that far, so an early SetUp failure never
        // installs empty hooks.
        if (app_) app_->FreeDeviceObjects();
        if (savedText_) ScreenText = savedText_;
        if (savedPause_) FatalMessagePause = savedPause_;
        // The log is closed before remove_all deletes the directory that holds it.
        CloseLogFile();
        if (!previous_.empty()) fs::current_path(previous_);
        fs::remove_all(dir_);
        SceneTest::TearDown();
    }
    std::string Log()
    {
        std::ifstream in(dir_ / "logfile.txt");
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        // Carriage returns are stripped so expectations can use plain newlines however the log
        // file ends its lines.
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    // Counts the recorded device calls of one name since the recorder was last cleared.
    size_t Count(const char* name) { return recorder_->Named(name).size(); }
    std::vector<float> Rows()
    {
        std::vector<float> ys;
        for (const auto& l : lines_) ys.push_back(l.y);
        return ys;
    }
    // Builds the log of a load that reached the given weapon and blast counts: cloud8 first, then
    // each weapon, then each blast. Expected(20, 16) gives 37 lines.
    std::string Expected(int weapons, int blasts)
    {
        std::string log = "InitDeviceObjects() cloud8.dds loaded!\n";
        for (int k = 1; k <= weapons; ++k) log += "InitDeviceObjects() weapon" + std::to_string(k) + ".dds loaded!\n";
        for (int k = 1; k <= blasts; ++k) log += "InitDeviceObjects() blast" + std::to_string(k) + ".dds loaded!\n";
        return log;
    }

    fs::path dir_, previous_;
    ScreenTextWriter savedText_;
    std::function<void(std::uint32_t)> savedPause_;
    std::vector<ScreenLine> lines_;
    std::vector<std::uint32_t> pauses_;
};

}  // namespace

TEST_F(LoadingScreen, WithoutTheOptionalLinesEveryTextureLoads)
{
    std::vector<size_t> shown;  // lines written at each present
    // Each Present records how many lines had been written by then, which tells which lines each
    // shown frame held.
    recorder_->onCall = [&](const DeviceCall& c) {
        if (c.name == "Present") shown.push_back(lines_.size());
    };
    ASSERT_EQ(app_->DrawScene(), S_OK);
    // The hook is unset so the second DrawScene below adds nothing to shown.
    recorder_->onCall = nullptr;
    // Each texture's line shown as it loads, but the last one's: the sets follow on
    // the same screen.
    EXPECT_EQ(shown, (std::vector<size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16}));

    // Welcome at 20; the twelve texture lines at 60 up to 60 + 20*11 = 280; weapons at 300 and
    // explosions at 320; then the final line after a 40-pixel gap, at 360.
    std::vector<float> expected = {20};
    for (int i = 0; i < 12; ++i) expected.push_back(60.0f + 20.0f * static_cast<float>(i));
    expected.insert(expected.end(), {300, 320, 360});
    EXPECT_EQ(Rows(), expected);
    ASSERT_EQ(lines_.size(), 16u);
    EXPECT_EQ(lines_[0].text, "Welcome to the Meridax Industries Panorel Peer!");
    EXPECT_EQ(lines_[1].text, "\"bluemars.dds\" loaded...");
    EXPECT_EQ(lines_[12].text, "\"cloud8.dds\" loaded...");
    EXPECT_EQ(lines_[13].text, "Weapons loaded...");
    EXPECT_EQ(lines_[14].text, "Explosions loaded...");
    EXPECT_EQ(lines_[15].text, "All resources loaded successfully!");
    for (const auto& l : lines_) {
        EXPECT_EQ(l.x, 20.0f);
        EXPECT_EQ(l.colour, 0xFFFFFF00u);
    }
    // Thirteen Presents in one scene: the scene stays open across the whole loading screen and
    // ends once.
    EXPECT_EQ(Count("Present"), 13u);
    EXPECT_EQ(Count("EndScene"), 1u);
    const auto clears = recorder_->Named("Clear");
    // The frame start clears depth and stencil, then the loading screen clears the target to
    // black. The second DrawScene below makes only the first of these.
    ASSERT_EQ(clears.size(), 2u);
    // count, flags, colour, z bits, stencil
    EXPECT_EQ(clears[0].args, (std::vector<DWORD>{0, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, FloatBits(1.0f), 0}));
    EXPECT_EQ(clears[1].args, (std::vector<DWORD>{0, D3DCLEAR_TARGET, 0, FloatBits(1.0f), 0}));
    EXPECT_EQ(Log(), Expected(20, 43));
    EXPECT_EQ(ResourcesLoaded, 1);

    // Each row with its levels and format.
    const struct {
        IDirect3DTexture8* texture;
        DWORD levels;
        D3DFORMAT format;
    } rows[] = {{app_->PlanetTexture, 7, D3DFMT_DXT3},     {app_->WallTexture, 1, D3DFMT_DXT1},
                {app_->FloorTexture, 1, D3DFMT_DXT1},      {app_->SurfaceMeshTexture, 1, D3DFMT_DXT1},
                {app_->SunTexture, 1, D3DFMT_DXT1},        {app_->ShipTexture, 1, D3DFMT_DXT1},
                {app_->ShipEngineTexture, 1, D3DFMT_DXT1}, {app_->ShipLightTexture, 1, D3DFMT_DXT1},
                {app_->StationTexture, 4, D3DFMT_DXT1},    {app_->TacticalTexture, 4, D3DFMT_DXT1},
                {app_->TerrainDetailTexture, 6, D3DFMT_DXT1}, {app_->CloudTexture, 1, D3DFMT_DXT3},
                {app_->WeaponTextures[19], 1, D3DFMT_DXT1}, {app_->BlastTextures[42], 1, D3DFMT_DXT1}};
    int row = 0;
    for (const auto& r : rows) {
        ++row;
        ASSERT_NE(r.texture, nullptr) << "row " << row;
        EXPECT_EQ(r.texture->GetLevelCount(), r.levels) << "row " << row;
        D3DSURFACE_DESC desc{};
        r.texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format, r.format) << "row " << row;
    }

    // The next call draws the scene: no screen line, no colour clear.
    OwnVesselIndex = 0;
    // The recorder is emptied so the counts below cover only the second call.
    recorder_->Clear();
    EXPECT_EQ(app_->DrawScene(), S_OK);
    EXPECT_EQ(lines_.size(), 16u);
    EXPECT_EQ(Count("Clear"), 1u);
    EXPECT_EQ(Count("Present"), 0u);
    EXPECT_EQ(Count("EndScene"), 1u);
}

// The direct rows' arguments as the load table gives them; every texture of the
// set, direct or found by the media lookup, in the managed pool with usage 0.
TEST_F(LoadingScreen, DirectRowsAskForTheirLevelsFormatsFiltersAndPool)
{
    struct Load {
        std::string path;
        std::vector<DWORD> args;  // width, height, levels, usage, format, pool, filter, mip filter, colour key
        bool outputs;             // image information or palette asked for
        // The defaulted comparison lets EXPECT_EQ compare whole load lists field by field.
        bool operator==(const Load&) const = default;
    };
    std::vector<Load> loads;
    const TextureFileCreator real = CreateTextureFromFile;
    // Each load is recorded and then forwarded to the real creator, so the textures still exist
    // and the CreateTexture count below stays whole.
    CreateTextureFromFile = [&](IDirect3DDevice8* device, const char* path, UINT w, UINT h, UINT levels, DWORD usage,
                                D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR key,
                                D3DXIMAGE_INFO* info, PALETTEENTRY* palette, IDirect3DTexture8** texture) {
        loads.push_back({path,
                         {w, h, levels, usage, static_cast<DWORD>(format), static_cast<DWORD>(pool), filter,
                          mipFilter, key},
                         info != nullptr || palette != nullptr});
        return real(device, path, w, h, levels, usage, format, pool, filter, mipFilter, key, info, palette,
                    texture);
    };
    const HRESULT hr = app_->DrawScene();
    // The real creator is put back before the ASSERT, so a failure can't leave the global hook
    // pointing at this test's locals.
    CreateTextureFromFile = real;
    ASSERT_EQ(hr, S_OK);

    // boxMirrorU is box with the 0x10000 bit added.
    const DWORD dflt = 0xFFFFFFFFu, dxt1 = 0x31545844u, dxt3 = 0x33545844u, managed = 1, none = 1, box = 5,
                boxMirrorU = 0x10005;
    // Every direct row asks for default width and height, usage 0, the managed pool, filter none,
    // colour key 0, and no image information or palette.
    auto row = [&](const std::string& path, DWORD levels, DWORD format, DWORD mip) {
        return Load{path, {dflt, dflt, levels, 0, format, managed, none, mip, 0}, false};
    };
    // Four singles plus 20 weapons and 43 blasts make 67 direct loads. The other eight singles
    // don't pass through this creator.
    std::vector<Load> expected = {row("textures\\bluemars.dds", 7, dxt3, boxMirrorU),
                                  row("textures\\o-4.dds", 4, dxt1, box), row("textures\\tactical.dds", 4, dxt1, box),
                                  row("textures\\facet01.dds", 6, dxt1, boxMirrorU)};
    for (int k = 1; k <= 20; ++k)
        expected.push_back(row("textures\\Weapons\\weapon" + std::to_string(k) + ".dds", 1, dxt1, none));
    for (int k = 1; k <= 43; ++k)
        expected.push_back(row("textures\\Explosions\\blast" + std::to_string(k) + ".dds", 1, dxt1, none));
    EXPECT_EQ(loads, expected);

    const std::vector<DeviceCall> created = recorder_->Named("CreateTexture");
    // 12 singles + 20 weapons + 43 blasts = 75 textures created on the device.
    ASSERT_EQ(created.size(), 75u);
    for (const DeviceCall& c : created) {
        // In the recorded CreateTexture arguments, index 3 is usage and index 5 is pool.
        EXPECT_EQ(c.args[3], 0u) << "usage";
        EXPECT_EQ(c.args[5], static_cast<DWORD>(D3DPOOL_MANAGED)) << "pool";
    }
}

TEST_F(LoadingScreen, BothOptionalLinesMoveTheRestDown)
{
    JoystickEnabled = 1;
    ForceFeedbackAvailable = 1;
    ASSERT_EQ(app_->DrawScene(), S_OK);
    ASSERT_EQ(lines_.size(), 18u);
    EXPECT_EQ(lines_[1].text, "Game controller support enabled...");
    // The two optional lines take 60 and 80 and push every later line down 40 pixels: bluemars
    // goes from 60 to 100, cloud8 from 280 to 320, and the final line from 360 to 400. Two more
    // Presents give 15.
    EXPECT_EQ(lines_[1].y, 60.0f);
    EXPECT_EQ(lines_[2].text, "Force feedback support enabled...");
    EXPECT_EQ(lines_[2].y, 80.0f);
    EXPECT_EQ(lines_[3].y, 100.0f);  // bluemars.dds
    EXPECT_EQ(lines_[14].y, 320.0f);  // cloud8.dds
    EXPECT_EQ(lines_[17].y, 400.0f);
    EXPECT_EQ(Count("Present"), 15u);
}

TEST_F(LoadingScreen, AMissingBlastStopsTheSetWithTheSceneOpen)
{
    // blast17 sits at index 16, so blasts 1 to 16 load first.
    fs::remove(dir_ / "TEXTURES" / "EXPLOSIONS" / "blast17.dds");
    EXPECT_EQ(app_->DrawScene(), APP_E_MEDIA_MISSING);
    EXPECT_EQ(Log(), Expected(20, 16) + "Could not load \"Explosions\\blast17.dds\"!\n");
    ASSERT_FALSE(lines_.empty());
    // Welcome, twelve textures and "Weapons loaded..." make 14 lines. The set stops before its own
    // line, the scene stays open with no EndScene, and ResourcesLoaded stays 0.
    EXPECT_EQ(lines_.back().text, "Weapons loaded...");
    EXPECT_EQ(lines_.size(), 14u);
    EXPECT_EQ(Count("EndScene"), 0u);
    EXPECT_EQ(ResourcesLoaded, 0);
    EXPECT_NE(app_->BlastTextures[15], nullptr);
    EXPECT_EQ(app_->BlastTextures[16], nullptr);
}

TEST_F(LoadingScreen, AMissingPlanetTextureLoadsNothing)
{
    fs::remove(dir_ / "TEXTURES" / "bluemars.dds");
    // Beside the program it is not looked for.
    WriteDds(dir_ / "bluemars.dds", 64, true);
    EXPECT_EQ(app_->DrawScene(), APP_E_MEDIA_MISSING);
    EXPECT_EQ(Log(), "Could not load \"bluemars.dds\"!\n");
    // Only the welcome line is written. The failure comes before the first texture's line and
    // before any other texture is attempted.
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].text, "Welcome to the Meridax Industries Panorel Peer!");
    EXPECT_EQ(app_->PlanetTexture, nullptr);
    EXPECT_EQ(app_->WallTexture, nullptr);
}

TEST_F(LoadingScreen, MediaLookupFindsAWallBesideTheProgram)
{
    // The wall file is moved out of the texture folder. The load still succeeds because the media
    // lookup finds it in the working directory.
    fs::rename(dir_ / "TEXTURES" / "wall.dds", dir_ / "wall.dds");
    EXPECT_EQ(app_->DrawScene(), S_OK);
    EXPECT_NE(app_->WallTexture, nullptr);
}

TEST_F(LoadingScreen, FailuresToOpenOrClearTheFrame)
{
    recorder_->failures["BeginScene"] = E_FAIL;
    // A failed BeginScene returns before any Clear or screen line.
    EXPECT_EQ(app_->DrawScene(), E_FAIL);
    EXPECT_EQ(Count("Clear"), 0u);
    EXPECT_TRUE(lines_.empty());

    recorder_->failures.clear();
    recorder_->failures["Clear"] = E_FAIL;
    recorder_->Clear();
    EXPECT_EQ(app_->DrawScene(), E_FAIL);
    const auto clears = recorder_->Named("Clear");
    // Both Clears are still recorded, so the frame start goes on to the colour clear. The fatal
    // line is shown at 20,20 by one Present and held for 2000 ms by the pause hook, with no
    // EndScene.
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[1].args, (std::vector<DWORD>{0, D3DCLEAR_TARGET, 0, FloatBits(1.0f), 0}));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].text, "Fatal error: Could not clear the back-buffer!  Exiting...");
    EXPECT_EQ(lines_[0].x, 20.0f);
    EXPECT_EQ(lines_[0].y, 20.0f);
    EXPECT_EQ(Count("Present"), 1u);
    EXPECT_EQ(pauses_, std::vector<std::uint32_t>{2000});
    EXPECT_EQ(Count("EndScene"), 0u);
    EXPECT_EQ(ResourcesLoaded, 0);
}

TEST_F(LoadingScreen, ANewDeviceLoadsTheSetAgain)
{
    ASSERT_EQ(app_->DrawScene(), S_OK);
    // Freeing device objects drops the textures, and lines_ is emptied. The second call then shows
    // the full 16-line loading screen and loads both sets again.
    app_->FreeDeviceObjects();
    EXPECT_EQ(app_->PlanetTexture, nullptr);
    lines_.clear();
    EXPECT_EQ(app_->DrawScene(), S_OK);
    EXPECT_EQ(lines_.size(), 16u);
    EXPECT_NE(app_->PlanetTexture, nullptr);
    EXPECT_NE(app_->BlastTextures[42], nullptr);
}

TEST_F(LoadingScreen, TheHudFontWritesTheLinesDownTheLeftSide)
{
    // The real writer is put back so the HUD font draws into an actual back buffer.
    ScreenText = savedText_;
    D3DPRESENT_PARAMETERS p{};
    p.Windowed = TRUE;
    p.BackBufferWidth = 640;
    p.BackBufferHeight = 480;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice8* screen = nullptr;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &screen),
              D3D_OK);
    app_->Device = screen;
    ASSERT_EQ(app_->HudFont->BuildGlyphAtlas(screen), S_OK);
    app_->HudFont->CreateBuffers();
    // A blue fill that the loading screen's black clear must cover. Any pixel left blue would
    // count as other below.
    screen->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);  // the loading screen clears it black

    EXPECT_EQ(app_->DrawScene(), S_OK);
    std::vector<std::uint32_t> pixels;
    static_cast<GlDevice*>(screen)->ReadBackBuffer(&pixels);
    // Alpha is masked off so that only colour decides whether a pixel is zero or yellow.
    for (auto& px : pixels) px &= 0x00FFFFFFu;
    SaveScreenshot("loading-screen.ppm", pixels, 640, 480);

    // Yellow text in each 20-pixel row that holds a line, nothing else anywhere.
    const std::vector<int> rows = {20, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 360};
    // The 480 rows are checked in 24 bands of 20 pixels. A band must hold yellow exactly when a
    // line starts at its top, as in the first test's rows.
    for (int top = 0; top < 480; top += 20) {
        int yellow = 0, other = 0;
        for (int y = top; y < top + 20; ++y) {
            for (int x = 0; x < 640; ++x) {
                const std::uint32_t c = pixels[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)];
                if (c == 0) continue;
                // A pixel counts as yellow when Channel(c, 0) is zero and Channel(c, 16) equals
                // Channel(c, 8). Yellow left of x 20, where the lines start, counts as other.
                const bool isYellow = Channel(c, 0) == 0 && Channel(c, 16) == Channel(c, 8);
                (isYellow && x >= 20 ? yellow : other) += 1;
            }
        }
        const bool line = std::find(rows.begin(), rows.end(), top) != rows.end();
        EXPECT_EQ(yellow > 0, line) << "row " << top;
        EXPECT_EQ(other, 0) << "row " << top;
    }
    app_->HudFont->ReleaseBuffers();
    app_->FreeDeviceObjects();
    // Textures are unbound from all eight stages so that no stage keeps a reference. Release can
    // then return 0, showing nothing else still holds the device.
    for (DWORD stage = 0; stage < 8; ++stage) screen->SetTexture(stage, nullptr);
    app_->Device = recorder_;
    EXPECT_EQ(screen->Release(), 0u);
}
