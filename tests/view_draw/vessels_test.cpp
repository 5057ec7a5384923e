// The other vessels and the projectiles: helper formulas, the recorded steps and
// the three-stage ship in pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <iterator>

#include "tests/view_draw/draw_scene_support.h"
#include "view/draw_vessels.h"

namespace {

// What the device holds when a draw is issued.
struct DrawState {
    // Arguments of the DrawPrimitive call itself: primitive type, start vertex and primitive
    // count.
    DWORD type = 0, start = 0, count = 0;
    // Stream 0's vertex buffer. GetStreamSource adds a reference, which is released at once, so
    // the snapshot keeps the pointer only for identity comparisons.
    IDirect3DVertexBuffer8* stream = nullptr;
    D3DXMATRIX world;
    // The sun is light 0; shine is light 2, and shineOn is that light's enable flag.
    D3DLIGHT8 sun{};
    D3DLIGHT8 shine{};
    BOOL shineOn = FALSE;
    IDirect3DBaseTexture8* texture0 = nullptr;
    IDirect3DBaseTexture8* texture1 = nullptr;
    IDirect3DBaseTexture8* texture2 = nullptr;
    // arg21 and arg22 are stage 2's colour arguments 1 and 2; coord1 and coord2 are the
    // texture-coordinate indexes of stages 1 and 2.
    DWORD arg21 = 0, arg22 = 0, coord1 = 0, coord2 = 0;
    // factor is the texture factor render state; op0 to op2 are the colour ops of stages 0 to 2;
    // arg10 to arg12 are stage 1's colour arguments 0 to 2.
    DWORD factor = 0, op0 = 0, op1 = 0, op2 = 0, arg10 = 0, arg11 = 0, arg12 = 0;
    // blend is the alpha-blend enable; src and dest are its blend factors; mag2 and min2 are stage
    // 2's filters.
    DWORD blend = 0, src = 0, dest = 0, mag2 = 0, min2 = 0;
    D3DMATERIAL8 material{};
};

// Checks only red, green and blue, each within 1e-4; alpha is not compared.
void ExpectColour(const D3DCOLORVALUE& c, float r, float g, float b, const char* what)
{
    EXPECT_NEAR(c.r, r, 1e-4f) << what;
    EXPECT_NEAR(c.g, g, 1e-4f) << what;
    EXPECT_NEAR(c.b, b, 1e-4f) << what;
}

// Compares all 16 elements, and each one that misses reports its row and column.
void ExpectMatrix(const D3DXMATRIX& m, const D3DXMATRIX& expected, float tol = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], expected.m[r][c], tol) << "row " << r << " col " << c;
}

}  // namespace

// The expected values fit 127 plus 128 cos t, truncated toward zero and held at 0 below. t = 1
// gives 127 + 69 = 196, t = 2 gives 127 - 53 = 74, and t = pi gives -1, which is held at 0.
TEST(SceneVessels, EngineGlowFollowsTheClockAndStaysAByte)
{
    EXPECT_EQ(EngineGlow(0.0f), 255);
    EXPECT_EQ(EngineGlow(2.0f * D3DX_PI), 255);
    EXPECT_EQ(EngineGlow(1.0f), 196);   // 128 cos 1 = 69.16
    EXPECT_EQ(EngineGlow(2.0f), 74);    // 128 cos 2 = -53.27 truncates to -53
    EXPECT_EQ(EngineGlow(D3DX_PI), 0);  // -128 + 127 held at 0
    // The glow byte is repeated in the red, green and blue bytes, with zero alpha: 196 = 0xC4
    // gives 0x00C4C4C4.
    EXPECT_EQ(GlowFactor(196), 0x00C4C4C4u);
    EXPECT_EQ(GlowFactor(255), 0x00FFFFFFu);
}

// 1.9 and 1.9001 lie on either side of the threshold. Their sizes differ by only about 0.00007, so
// the two rules join without a jump.
TEST(SceneVessels, NavLightSizeBothRulesMeetAtTheThreshold)
{
    EXPECT_NEAR(NavLightSize(1.9f), 1.3784049f, 1e-6f);
    EXPECT_NEAR(NavLightSize(1.9001f), 1.3784775f, 1e-5f);
    EXPECT_NEAR(NavLightSize(4.0f), 2.9019049f, 1e-5f);
    EXPECT_EQ(NavLightSize(0.25f), 0.5f);
}

// Walks one set bit from bit 31 down to bit 0 and checks which bits each pattern lights.
TEST(SceneVessels, BlinkPatternsOverTheWalkingBit)
{
    int ff = 0, fiftyFive = 0;
    for (int k = 0; k < 32; ++k) {
        const std::uint32_t bit = 0x80000000u >> k;  // bit 31 - k
        // Only the pattern's low byte matters. 0xFF shows on bits 0 to 7, and 0x55 (binary
        // 01010101) shows on bits 0, 2, 4 and 6 only.
        const bool low = 31 - k < 8;
        EXPECT_EQ(NavLightShows(0xFF, bit), low) << "bit " << 31 - k;
        EXPECT_EQ(NavLightShows(0x55, bit), low && (31 - k) % 2 == 0) << "bit " << 31 - k;
        ff += NavLightShows(0xFF, bit) ? 1 : 0;
        fiftyFive += NavLightShows(0x55, bit) ? 1 : 0;
    }
    // The totals equal the set bits in each pattern, 8 and 4, so no bit above 7 ever shows.
    EXPECT_EQ(ff, 8);
    EXPECT_EQ(fiftyFive, 4);
}

TEST(SceneVessels, LightingInTheSunAndInTheShadow)
{
    // Near the ground the expected ambient is the standard (0.13, 0.05, 0.15) plus about 0.6016
    // times this step: 0.13 + 0.3 x 0.6016 = 0.3105, 0.05 + 0.2 x 0.6016 = 0.1703, and 0.15 + 0.1
    // x 0.6016 = 0.2102.
    const ColorRgb step{0.3f, 0.2f, 0.1f};
    // 10 km up at the terminator: fully lit; the surface under the sun is up and back.
    VesselLighting lit = ComputeVesselLighting({2949.6f, 0, 0}, {0, 1, 0}, step);
    // Compared exactly: a vessel in full sun must give exactly 1, not a value near it.
    EXPECT_EQ(lit.Lit, 1.0f);
    ExpectColour(lit.SunDiffuse, 0.9f, 0.95f, 1.0f, "sun diffuse");
    EXPECT_TRUE(lit.PlanetShine);
    EXPECT_EQ(lit.PlanetShineLight.Type, D3DLIGHT_DIRECTIONAL);
    // The planet shine comes in at close to 45 degrees, between -x and +y.
    EXPECT_NEAR(lit.PlanetShineLight.Direction.x, -0.7083064f, 1e-5f);
    EXPECT_NEAR(lit.PlanetShineLight.Direction.y, 0.7059051f, 1e-5f);
    ExpectColour(lit.PlanetShineLight.Diffuse, 0.2103150f, 0.2219992f, 0.2336833f, "planet shine");
    ExpectColour(lit.SunAmbient, 0.3104771f, 0.1703181f, 0.2101590f, "ambient near the ground");

    // At 100 km the ambient is the standard one.
    lit = ComputeVesselLighting({3039.6f, 0, 0}, {0, 1, 0}, step);
    ExpectColour(lit.SunAmbient, 0.13f, 0.05f, 0.15f, "ambient above the air");

    // Straight behind the planet: no sun, no planet shine, standard ambient.
    const VesselLighting dark = ComputeVesselLighting({0, -2950.0f, 0}, {0, 1, 0}, step);
    EXPECT_EQ(dark.Lit, 0.0f);
    EXPECT_FALSE(dark.PlanetShine);
    ExpectColour(dark.SunDiffuse, 0, 0, 0, "sun diffuse in shadow");
    ExpectColour(dark.SunAmbient, 0.13f, 0.05f, 0.15f, "ambient in shadow");
}

TEST(SceneVessels, ProjectileTextureIndexKeepsToTheSets)
{
    // Set 0 accepts counters 0 to 19 and set 1 accepts 0 to 42. Anything past either range gives
    // -1.
    EXPECT_EQ(ProjectileTextureIndex(0, 19), 19);  // weapon20.dds
    EXPECT_EQ(ProjectileTextureIndex(1, 0), 0);    // blast1.dds
    EXPECT_EQ(ProjectileTextureIndex(1, 42), 42);
    EXPECT_EQ(ProjectileTextureIndex(0, 20), -1);
    EXPECT_EQ(ProjectileTextureIndex(1, 43), -1);
    // 200 read as a signed byte is -56, and it must still give -1.
    EXPECT_EQ(ProjectileTextureIndex(1, 200), -1);  // a negative signed byte
}

// Fixture that snapshots the device state at every DrawPrimitive through the recorder's onCall
// hook. It can also dirty the stages again after each draw.
class VesselStep : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        if (HasFatalFailure()) return;
        recorder_->onCall = [this](const DeviceCall& c) {
            // Only a stage 0 SetTexture with a non-null texture counts as the moment the light
            // texture goes on.
            if (c.name == "SetTexture" && c.args[0] == 0 && c.args[1] != 0) {
                // Which vessels' locks the drawing thread holds as the light texture goes on.
                std::vector<int> held;
                for (int i = 0; i < VESSEL_COUNT; ++i) {
                    // Each probe runs on a separate thread and waits on get(). A lock held by the
                    // drawing thread then reads as taken, even if its owner could re-enter it. A
                    // successful probe releases the lock at once, so drawing carries on.
                    const bool free = std::async(std::launch::async, [i] {
                                          const bool got = Vessels[i].Lock.TryEnter();
                                          if (got) Vessels[i].Lock.Leave();
                                          return got;
                                      }).get();
                    if (!free) held.push_back(i);
                }
                lockedAtLightTexture_.push_back(held);
            }
            if (c.name != "DrawPrimitive") return;
            DrawState s;
            s.type = c.args[0];
            s.start = c.args[1];
            s.count = c.args[2];
            UINT stride = 0;
            // The stride is read only because the call requires somewhere to put it.
            device_->GetStreamSource(0, &s.stream, &stride);
            if (s.stream) s.stream->Release();
            device_->GetTransform(D3DTS_WORLD, &s.world);
            device_->GetLight(0, &s.sun);
            device_->GetLight(2, &s.shine);
            device_->GetLightEnable(2, &s.shineOn);
            s.texture0 = StageTexture(0);
            s.texture1 = StageTexture(1);
            s.texture2 = StageTexture(2);
            device_->GetTextureStageState(2, D3DTSS_COLORARG1, &s.arg21);
            device_->GetTextureStageState(2, D3DTSS_COLORARG2, &s.arg22);
            device_->GetTextureStageState(1, D3DTSS_TEXCOORDINDEX, &s.coord1);
            device_->GetTextureStageState(2, D3DTSS_TEXCOORDINDEX, &s.coord2);
            device_->GetRenderState(D3DRS_TEXTUREFACTOR, &s.factor);
            device_->GetTextureStageState(0, D3DTSS_COLOROP, &s.op0);
            device_->GetTextureStageState(1, D3DTSS_COLOROP, &s.op1);
            device_->GetTextureStageState(2, D3DTSS_COLOROP, &s.op2);
            device_->GetTextureStageState(1, D3DTSS_COLORARG0, &s.arg10);
            device_->GetTextureStageState(1, D3DTSS_COLORARG1, &s.arg11);
            device_->GetTextureStageState(1, D3DTSS_COLORARG2, &s.arg12);
            device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &s.blend);
            device_->GetRenderState(D3DRS_SRCBLEND, &s.src);
            device_->GetRenderState(D3DRS_DESTBLEND, &s.dest);
            device_->GetMaterial(&s.material);
            device_->GetTextureStageState(2, D3DTSS_MAGFILTER, &s.mag2);
            device_->GetTextureStageState(2, D3DTSS_MINFILTER, &s.min2);
            draws_.push_back(s);
            // Setting the stages wrong again after every draw means each later draw has to set its
            // own state. Otherwise it would pass by inheriting the previous draw's state.
            if (leftover_) Scramble();
        };
    }
    // What another step may have left on the stages a vessel draws with.
    void Scramble()
    {
        device_->SetTexture(0, leftover_);
        for (DWORD stage = 1; stage < 3; ++stage) {
            device_->SetTextureStageState(stage, D3DTSS_COLORARG0, D3DTA_SPECULAR);
            device_->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_SPECULAR);
            device_->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_SPECULAR);
            device_->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 1);
        }
    }
    // One snapshot per DrawPrimitive, in call order.
    std::vector<DrawState> draws_;
    // One entry per light-texture SetTexture, listing the indexes of the vessels whose locks were
    // held at that moment.
    std::vector<std::vector<int>> lockedAtLightTexture_;
    // While this is null, no scrambling happens after draws.
    IDirect3DTexture8* leftover_ = nullptr;
};

TEST_F(VesselStep, EverySlotButTheOwnIsMeasuredAndDrawn)
{
    // The model is a square drawn as 2 triangles, and the sphere is its first three vertices,
    // drawn as 1. The primitive count alone then tells a model draw from a sphere draw.
    SetModel(0, FacingSquare());
    const std::vector<ModelVertex> square = FacingSquare();
    SetModel(POLYGON_LIGHT_SPHERE, {square.begin(), square.begin() + 3});
    app_->ShipLightTexture = Texture(0xFF112233);
    app_->ShipEngineTexture = Texture(0xFF445566);
    app_->ShipTexture = Texture(0xFF778899);
    // The third light lies past the count and is never drawn.
    app_->PolygonObjects[0].NavLightCount = 2;
    // The second light's pattern, 0x100, has a zero low byte, so by the blink test it shows on no
    // bit. The first light's colour is expected back halved as the emissive (0.4, 0.25, 0.125).
    app_->PolygonObjects[0].NavLights = new NavLight[3]{
        {{0, 2, 0}, 0.8f, 0.5f, 0.25f, 0xFF}, {{0, -2, 0}, 0.0f, 1.0f, 0.0f, 0x100}, {{0, 0, 3}, 1, 1, 1, 0xFF}};
    app_->SunLight.Type = D3DLIGHT_DIRECTIONAL;
    app_->AppTime = 0.0f;
    Atmosphere.FrameSunDirection = {0, 1, 0};
    Atmosphere.SunAmbientStep = {0.3f, 0.2f, 0.1f};
    // Fog is switched on in both the flag and the device, so the final check proves that drawing
    // turns it off.
    FogEnabled = 1;
    recorder_->Inner()->SetRenderState(D3DRS_FOGENABLE, TRUE);
    leftover_ = Texture(0xFFABCDEF);
    // Scrambled before the first draw too, not only after each one.
    Scramble();

    // The own slot keeps its Distance of -7, which shows it is neither measured nor drawn.
    OwnVesselIndex = 3;
    Vessels[3].Position = {3000, 0, 10};
    Vessels[3].Distance = -7.0f;
    Vessels[0].Position = {3038, 0, 10};  // exactly the near limit, absent
    Vessels[1].Position = {3019, 0, 10};  // near, present, first light showing
    Vessels[1].Present = 1;
    Vessels[1].BlinkBits = 0x00000001;
    Vessels[2].Position = {3100, 0, 10};  // far
    Vessels[4].Position = {2949.6f, 0, 0};  // lit, 10 km up
    Vessels[5].Position = {0, -3000, 0};    // in the planet's shadow
    Vessels[6].Position = {0, 3000, 0};
    Vessels[7].Position = {3000, 0, 40};    // near, with no such model: not drawn
    // A model index equal to the array size is one past the last model.
    Vessels[7].Model = static_cast<std::int16_t>(std::size(app_->PolygonObjects));
    // The nav light's expected translation (0, 2, 5) is its offset (0, 2, 0) plus this
    // translation.
    D3DXMatrixTranslation(&Vessels[1].WorldMatrix, 0, 0, 5);

    ASSERT_EQ(DrawVessels(*app_), S_OK);

    EXPECT_EQ(Vessels[3].Distance, -7.0f);
    // Distances are straight-line from the own vessel: 3038 - 3000 = 38, and for vessel 7, 40 - 10
    // = 30.
    EXPECT_FLOAT_EQ(Vessels[0].Distance, 38.0f);
    EXPECT_FLOAT_EQ(Vessels[1].Distance, 19.0f);
    EXPECT_FLOAT_EQ(Vessels[2].Distance, 100.0f);
    EXPECT_NEAR(Vessels[5].Distance, 4242.6524f, 1e-3f);  // sqrt(2 x 3000^2 + 10^2)
    EXPECT_FLOAT_EQ(Vessels[6].Distance, Vessels[5].Distance);
    EXPECT_FLOAT_EQ(Vessels[7].Distance, 30.0f);

    // 0 model, 1 model and one nav light, 2, 4, 5, 6 spheres. Every draw finds
    // another texture on stage 0 and other arguments on stages 1 and 2 left over.
    ASSERT_EQ(draws_.size(), 7u);
    const IDirect3DVertexBuffer8* sphere = app_->PolygonObjects[POLYGON_LIGHT_SPHERE].VertexBuffer;
    for (size_t i = 0; i < draws_.size(); ++i) {
        // Draws 0 and 1 are vessels 0 and 1 as models; draw 2 is vessel 1's nav light; draws 3 to
        // 6 are the spheres of vessels 2, 4, 5 and 6.
        const bool model = i < 2;
        EXPECT_EQ(draws_[i].stream, model ? app_->PolygonObjects[0].VertexBuffer : sphere) << "draw " << i;
        EXPECT_EQ(draws_[i].type, static_cast<DWORD>(D3DPT_TRIANGLELIST)) << "draw " << i;
        EXPECT_EQ(draws_[i].start, 0u) << "draw " << i;
        EXPECT_EQ(draws_[i].count, model ? 2u : 1u) << "draw " << i;
        // Only the present vessel's draw carries a stage 0 texture. Every other draw must have
        // cleared the leftover one.
        if (i != 1) {
            EXPECT_EQ(draws_[i].texture0, nullptr) << "draw " << i;
        }
    }
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(draws_[i].texture1, app_->ShipEngineTexture) << "draw " << i;
        EXPECT_EQ(draws_[i].texture2, app_->ShipTexture) << "draw " << i;
        EXPECT_EQ(draws_[i].arg21, D3DTA_TEXTURE) << "draw " << i;
        EXPECT_EQ(draws_[i].arg22, D3DTA_CURRENT) << "draw " << i;
        EXPECT_EQ(draws_[i].coord1, 0u) << "draw " << i;
        EXPECT_EQ(draws_[i].coord2, 0u) << "draw " << i;
    }
    // With a zero factor, the multiply-add on stage 1 (current + texture x factor) adds no engine
    // glow to a vessel that is not present.
    const DrawState& absent = draws_[0];
    EXPECT_EQ(absent.texture0, nullptr);
    EXPECT_EQ(absent.factor, 0u);
    // In Direct3D, ADDSMOOTH gives arg1 + arg2 - arg1 x arg2.
    EXPECT_EQ(absent.op0, static_cast<DWORD>(D3DTOP_ADDSMOOTH));
    EXPECT_EQ(absent.op1, static_cast<DWORD>(D3DTOP_MULTIPLYADD));
    EXPECT_EQ(absent.op2, static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(absent.arg10, D3DTA_CURRENT);
    EXPECT_EQ(absent.arg11, D3DTA_TEXTURE);
    EXPECT_EQ(absent.arg12, D3DTA_TFACTOR);

    const DrawState& present = draws_[1];
    EXPECT_EQ(present.texture0, app_->ShipLightTexture);
    // Chosen under the present vessel's lock.
    EXPECT_EQ(lockedAtLightTexture_, std::vector<std::vector<int>>{{1}});
    // AppTime 0 gives a glow of 255, which becomes the factor 0x00FFFFFF.
    EXPECT_EQ(present.factor, 0x00FFFFFFu);
    EXPECT_EQ(present.blend, 0u);

    // The nav light is drawn with stage 0 modulate and stage 1 off, blended additively as source
    // colour plus destination.
    const DrawState& light = draws_[2];
    EXPECT_EQ(light.op0, static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(light.op1, static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(light.texture0, nullptr);
    EXPECT_EQ(light.blend, 1u);
    EXPECT_EQ(light.src, static_cast<DWORD>(D3DBLEND_SRCCOLOR));
    EXPECT_EQ(light.dest, static_cast<DWORD>(D3DBLEND_ONE));
    ExpectColour(light.material.Emissive, 0.4f, 0.25f, 0.125f, "nav light at fade 0.5");
    ExpectColour(light.material.Diffuse, 0, 0, 0, "nav light diffuse");
    // 1.3784049 is NavLightSize(1.9) from the size test, and 19 is vessel 1's distance, so the
    // expected scale is 19 / 1.3784049 = 13.78.
    const float size = 19.0f / 1.3784049f;
    ExpectMatrix(light.world, D3DXMATRIX(size, 0, 0, 0, 0, size, 0, 0, 0, 0, size, 0, 0, 2, 5, 1), 1e-4f);

    const DrawState& far = draws_[3];
    EXPECT_EQ(far.texture0, nullptr);
    // The white material is back after the nav light.
    EXPECT_EQ(far.material.Power, 70.0f);
    ExpectColour(far.material.Diffuse, 1, 1, 1, "material after a nav light");
    ExpectColour(far.material.Emissive, 0, 0, 0, "emissive after a nav light");
    // The present draw's stage 2 filters are checked here: linear while vessels are drawn.
    EXPECT_EQ(present.mag2, static_cast<DWORD>(D3DTEXF_LINEAR));
    EXPECT_EQ(present.min2, static_cast<DWORD>(D3DTEXF_LINEAR));
    // A far vessel's sphere is scaled by its distance, 100 - 81 = 19... see 228; the scale is 19
    // and the translation is zero.
    ExpectMatrix(far.world, D3DXMATRIX(19, 0, 0, 0, 0, 19, 0, 0, 0, 0, 19, 0, 0, 0, 0, 1), 1e-4f);

    // Light 2 is on exactly for the lit vessels, each with its own planet shine.
    const bool shineExpected[] = {true, true, true, true, true, false, true};
    for (size_t i = 0; i < draws_.size(); ++i) EXPECT_EQ(draws_[i].shineOn != 0, shineExpected[i]) << "draw " << i;
    // Draw 4 is vessel 4 at 10 km, as in the lighting test. Draw 5 comes right after it and must
    // not keep that raised ambient.
    ExpectColour(draws_[4].sun.Ambient, 0.3104771f, 0.1703181f, 0.2101590f, "vessel 10 km up");
    ExpectColour(draws_[5].sun.Ambient, 0.13f, 0.05f, 0.15f, "vessel in shadow after a low one");
    ExpectColour(draws_[5].sun.Diffuse, 0, 0, 0, "vessel in shadow");
    ExpectColour(draws_[4].shine.Diffuse, 0.2103150f, 0.2219992f, 0.2336833f, "planet shine");
    // Straight above the point under the sun the shine falls along the sunlight: none.
    ExpectColour(draws_[6].shine.Diffuse, 0, 0, 0, "planet shine above the point under the sun");

    // Restored after the loop.
    D3DLIGHT8 sun{};
    device_->GetLight(0, &sun);
    ExpectColour(sun.Diffuse, 0.9f, 0.95f, 1.0f, "sun diffuse after");
    ExpectColour(sun.Ambient, 0.13f, 0.05f, 0.15f, "sun ambient after");
    BOOL shine = TRUE;
    device_->GetLightEnable(2, &shine);
    EXPECT_FALSE(shine);
    DWORD v = 0;
    device_->GetTextureStageState(2, D3DTSS_MAGFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    device_->GetTextureStageState(2, D3DTSS_MINFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    device_->GetRenderState(D3DRS_FOGENABLE, &v);
    EXPECT_EQ(v, 0u);
    device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, 0u);
}

TEST_F(VesselStep, ProjectilesByCounterUnderTheirLocks)
{
    // Each texture gets its own colour, so the textures are distinct objects that can be told
    // apart by pointer.
    for (int k = 0; k < WEAPON_TEXTURE_COUNT; ++k) app_->WeaponTextures[k] = Texture(0xFF000000u + k);
    for (int k = 0; k < BLAST_TEXTURE_COUNT; ++k) app_->BlastTextures[k] = Texture(0xFF000100u + k);
    IDirect3DVertexBuffer8* quad = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(ModelVertex), 0, MODEL_VERTEX_FVF, D3DPOOL_MANAGED, &quad),
              D3D_OK);
    owned_.push_back(quad);
    // The quad has 4 vertices and is drawn as a strip of 2 triangles.
    app_->SunQuadBuffer = quad;
    Atmosphere.EyeOffset = {-10, 1, 2};
    FogEnabled = 1;
    OwnVesselIndex = 255;  // before the set-up: faced as from an unturned vessel

    struct Shot {
        std::uint8_t active, exploded, counter;
    };
    // Shots 2 and 6 are inactive. Shot 3's counter 25 is past the weapon set, and shot 4's counter
    // 200 is a negative signed byte, so those four are skipped.
    const Shot shots[8] = {{1, 0, 19}, {1, 1, 0}, {0, 0, 3}, {1, 0, 25}, {1, 1, 200}, {1, 0, 0}, {0, 1, 1}, {1, 1, 42}};
    for (int j = 0; j < 8; ++j) {
        Projectiles[j].Active = shots[j].active;
        Projectiles[j].Exploded = shots[j].exploded;
        Projectiles[j].FrameCounter = shots[j].counter;
        // The x of 12 + j lets the hook recover j: with the eye x offset of -10, the translation x
        // is -(12 + j - 10) = -(2 + j).
        Projectiles[j].Position = {12.0f + j, 3, 4};
    }
    std::vector<bool> heldElsewhere;
    recorder_->onCall = [&](const DeviceCall& c) {
        if (c.name != "DrawPrimitive") return;
        DrawState s;
        device_->GetTransform(D3DTS_WORLD, &s.world);
        s.texture0 = StageTexture(0);
        device_->GetTextureStageState(0, D3DTSS_COLOROP, &s.op0);
        device_->GetRenderState(D3DRS_SRCBLEND, &s.src);
        device_->GetRenderState(D3DRS_DESTBLEND, &s.dest);
        draws_.push_back(s);
        // The projectile drawn is the one whose translation this is.
        const int j = static_cast<int>(std::lround(-s.world._41 - 2.0f));
        // A draw whose translation maps to no shot stops this hook.
        ASSERT_TRUE(j >= 0 && j < 8);
        heldElsewhere.push_back(!std::async(std::launch::async, [j] {
                                    const bool got = Projectiles[j].Lock.TryEnter();
                                    if (got) Projectiles[j].Lock.Leave();
                                    return got;
                                }).get());
    };

    ASSERT_EQ(DrawProjectiles(*app_), S_OK);

    ASSERT_EQ(draws_.size(), 4u);  // shots 0, 1, 5, 7
    EXPECT_EQ(draws_[0].texture0, app_->WeaponTextures[19]);
    EXPECT_EQ(draws_[1].texture0, app_->BlastTextures[0]);
    EXPECT_EQ(draws_[2].texture0, app_->WeaponTextures[0]);
    EXPECT_EQ(draws_[3].texture0, app_->BlastTextures[42]);
    // Every drawn projectile's lock was held by the drawing thread during its own draw.
    EXPECT_EQ(heldElsewhere, std::vector<bool>(4, true));
    EXPECT_EQ(draws_[0].op0, static_cast<DWORD>(D3DTOP_SELECTARG1));
    EXPECT_EQ(draws_[0].src, static_cast<DWORD>(D3DBLEND_ONE));
    // Projectiles are drawn with stage 0 taking argument 1 alone and blended as ONE with
    // INVSRCCOLOR.
    EXPECT_EQ(draws_[0].dest, static_cast<DWORD>(D3DBLEND_INVSRCCOLOR));
    // Facing the nose-forward viewer at one two-hundredth, drawn at -(p + eye offset).
    const float s = 0.005f;
    // The rows send x to y, y to z and z to x at scale 0.005. Shot 0 sits at -(12 - 10, 3 + 1, 4 +
    // 2) = (-2, -4, -6).
    ExpectMatrix(draws_[0].world, D3DXMATRIX(0, s, 0, 0, 0, 0, s, 0, s, 0, 0, 0, -2, -4, -6, 1), 1e-6f);
    const auto strips = recorder_->Named("DrawPrimitive");
    EXPECT_EQ(strips[0].args, (std::vector<DWORD>{static_cast<DWORD>(D3DPT_TRIANGLESTRIP), 0, 2}));

    DWORD v = 0;
    // After the loop, stage 0 is back to modulate, blending is off, and the last render state set
    // turns fog off.
    device_->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
    device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, 0u);
    const auto fog = recorder_->Named("SetRenderState");
    EXPECT_EQ(fog.back().args, (std::vector<DWORD>{D3DRS_FOGENABLE, 0}));

    // The quads turn with the own vessel (scaled to its model size): facing x turn.
    D3DXMATRIX shrink, yaw, pitch, turn, own;
    D3DXMatrixScaling(&shrink, 0.001f, 0.001f, 0.001f);
    D3DXMatrixRotationY(&yaw, 0.7f);
    D3DXMatrixRotationX(&pitch, 0.3f);
    D3DXMatrixMultiply(&turn, &yaw, &pitch);
    D3DXMatrixMultiply(&own, &shrink, &turn);
    OwnVesselIndex = 2;
    Vessels[2].WorldMatrix = own;
    draws_.clear();
    ASSERT_EQ(DrawProjectiles(*app_), S_OK);
    ASSERT_EQ(draws_.size(), 4u);
    const D3DXMATRIX unturned(0, s, 0, 0, 0, 0, s, 0, s, 0, 0, 0, 0, 0, 0, 1);
    D3DXMATRIX turned;
    D3DXMatrixMultiply(&turned, &unturned, &turn);
    // The translation is put back after turning, because turning must not move the quad's
    // position.
    turned._41 = -2;
    turned._42 = -4;
    turned._43 = -6;
    ExpectMatrix(draws_[0].world, turned, 1e-6f);
}

class ShipPixels : public SceneTest {};

TEST_F(ShipPixels, ThreeStagesOfFlatTexturesWorkedByHand)
{
    D3DXMATRIX projection;
    // A 90 degree square frustum from 1 to 100, so the square 5 ahead fills part of the screen.
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    device_->SetTransform(D3DTS_PROJECTION, &projection);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_LIGHTING, TRUE);
    // Stage 0 takes the texture and the diffuse colour, which gives L and D in the hand-worked
    // colour below.
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetVertexShader(MODEL_VERTEX_FVF);
    device_->SetMaterial(&WhiteMaterial);
    device_->LightEnable(0, TRUE);

    SetModel(0, FacingSquare());
    SetModel(POLYGON_LIGHT_SPHERE, FacingSquare());
    // 0x33, 0x66 and 0x99 over 255 give 0.2, 0.4 and 0.6.
    app_->ShipLightTexture = Texture(0xFF336699);   // (0.2, 0.4, 0.6)
    app_->ShipEngineTexture = Texture(0xFF402010);  // (64, 32, 16) / 255
    app_->ShipTexture = Texture(0xFFC0C0C0);        // 192 / 255
    app_->SunLight.Type = D3DLIGHT_DIRECTIONAL;
    app_->SunLight.Direction = {0, 0, 1};  // straight onto the square
    // By the glow test, t = 2 gives a glow of 74.
    app_->AppTime = 2.0f;                  // glow 74
    Atmosphere.FrameSunDirection = {0, 1, 0};
    // On the ground the whole step is added to the standard ambient: 0.13 + 0.1 = 0.23, 0.05 + 0.2
    // = 0.25, and 0.15 + 0.05 = 0.20.
    Atmosphere.SunAmbientStep = {0.1f, 0.2f, 0.05f};

    OwnVesselIndex = 1;
    Vessels[1].Position = {2939.6f, 0, -5};
    // Vessel 0 is 5 from the own vessel, well inside the 38 at which a vessel is still drawn as a
    // model.
    Vessels[0].Position = {2939.6f, 0, 0};  // on the ground at the terminator, 5 away
    Vessels[0].Present = 1;
    D3DXMatrixTranslation(&Vessels[0].WorldMatrix, 0, 0, 5);
    // The far vessels sit a million units behind, so their spheres put no pixels on screen.
    for (int i = 2; i < VESSEL_COUNT; ++i) Vessels[i].Position = {0, 0, -1.0e6f};  // far spheres off screen

    ASSERT_EQ(DrawVessels(*app_), S_OK);
    SaveScreenshot("ship-three-stages.ppm", Pixels(), kSize, kSize);

    // Vertex colour: ambient (0.23, 0.25, 0.20) + 0.4895091 x (0.9, 0.95, 1.0);
    // light 2 lies in the square's plane and adds nothing.
    // Stage 0 L + D - L D: (0.73645, 0.82902, 0.87580); stage 1 + E x 74 / 255:
    // (0.80928, 0.86544, 0.89401); stage 2 x 192 / 255: (155.4, 166.2, 171.6).
    EXPECT_RGB_NEAR(Pixel(32, 32), 155, 166, 172, 2);
    // A second point away from the centre must give the same colour, since the textures are flat.
    EXPECT_RGB_NEAR(Pixel(28, 36), 155, 166, 172, 2);
    // The corner falls outside the square and stays the cleared black.
    EXPECT_EQ(Pixel(2, 2), 0u);
}
