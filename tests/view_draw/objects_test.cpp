// The universe object loop on a recording device and in pixels: stations and city
// near and far, fog along the loop, sky box, sun, horizon ring and clouds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/view_draw/draw_scene_support.h"
#include "view/draw_objects.h"
#include "view/terrain.h"
#include "view/universe.h"

namespace {

// Tests DrawUniverseObjects and its helpers (StationNavLightSize, FillHorizonRing, CloudPuffFrame)
// on a recording device. ObjectLoop hooks the recorder so that each DrawPrimitive takes a snapshot
// of the world matrix, the stage-0 texture, the stream, the filter, the fog switch and the
// material into draws_, and tests then check what each object kind drew and with which values.
// ObjectPixels removes that hook, prepares the device objects and the static sky, sun and cloud
// buffers, and checks the rendered pixels. ObjectDraws reads the full device state at entry and
// compares every draw with a hand-built table, whose states are the entry state with each step's
// changes layered on by With. Draws come out in the order of the UniverseObjects slots, so each
// test places its kinds by index before a single call.
struct Drawn {
    D3DXMATRIX world;
    IDirect3DBaseTexture8* texture0 = nullptr;
    IDirect3DVertexBuffer8* stream = nullptr;
    DWORD start = 0, count = 0, mag = 0, fog = 0;
    D3DMATERIAL8 material{};
};

// Fixture for the loop: five models become a facing square, the station gets two nav lights, every
// universe slot is cleared, and each DrawPrimitive is captured with the state it ran under.
class ObjectLoop : public SceneTest {
protected:
    // Installs the models and lights before the hook, so that the snapshots only cover calls made
    // by the code under test.
    void SetUp() override
    {
        SceneTest::SetUp();
        // Nothing below can work without the device and app the base builds, so a fatal failure
        // there ends set-up.
        if (HasFatalFailure()) return;
        // Each of these models gets the same two-triangle square with its own vertex buffer, so a
        // draw's stream tells which model it used.
        for (int m : {POLYGON_STATION, POLYGON_FAR_SPHERE, POLYGON_LIGHT_SPHERE, POLYGON_DEOIS, POLYGON_TACTICAL})
            SetModel(m, FacingSquare());
        // Light 0 is white at (0, 0, 31) with pattern 0x0d and light 1 is red with pattern 0xff;
        // both patterns share bit 0x01 with Station's beacon bits, so a near station draws its
        // model and two spheres.
        app_->PolygonObjects[POLYGON_STATION].NavLightCount = 2;
        app_->PolygonObjects[POLYGON_STATION].NavLights =
            new NavLight[2]{{{0, 0, 31}, 1, 1, 1, 0x0d}, {{-3, -3, -39}, 1, 0, 0, 0xff}};
        // Kind 0 draws nothing, so a default object leaves its slot out of the frame unless a test
        // sets it.
        for (UniverseObject& o : UniverseObjects) o = UniverseObject{};
        HomeObjectIndex = 3;  // its kind is set where the planet takes part
        // Not landed, so the sky box path sets linear filtering
        // (LandedSkyBoxKeepsItsFiltersAndTurnsAgainstThePlanet shows the landed case).
        Vessels[0].Landed = 0;
        // Sun straight up +y; objects placed up +y are on the lit side.
        Atmosphere.FrameSunDirection = {0, 1, 0};
        // These sun values feed the worked numbers: station shine is this diffuse times k, for
        // example 0.9 x 0.283303 = 0.254972, and the city ambient starts from (0.13, 0.05, 0.15).
        app_->SunLight.Type = D3DLIGHT_DIRECTIONAL;
        app_->SunLight.Diffuse = {0.9f, 0.95f, 1.0f, 0};
        app_->SunLight.Ambient = {0.13f, 0.05f, 0.15f, 0};
        // The hook sees every recorded call, but only keeps DrawPrimitive; the state is read back
        // from the device at that moment, which is the state the draw used.
        recorder_->onCall = [this](const DeviceCall& c) {
            if (c.name != "DrawPrimitive") return;
            Drawn d;
            // DrawPrimitive's arguments are type, start vertex and primitive count, so count is
            // the triangle count the loop passed.
            d.start = c.args[1];
            d.count = c.args[2];
            device_->GetTransform(D3DTS_WORLD, &d.world);
            d.texture0 = StageTexture(0);
            UINT stride = 0;
            // GetStreamSource adds a COM reference, which is given back at once; only the pointer
            // is compared afterwards.
            device_->GetStreamSource(0, &d.stream, &stride);
            if (d.stream) d.stream->Release();
            device_->GetTextureStageState(0, D3DTSS_MAGFILTER, &d.mag);
            device_->GetRenderState(D3DRS_FOGENABLE, &d.fog);
            device_->GetMaterial(&d.material);
            draws_.push_back(d);
        };
    }
    // A station at viewer distance d along +z, beacon bits showing both lights.
    UniverseObject& Station(int index, float d, std::uint8_t model)
    {
        // Distance and Position both 3339.6 along +y put the station on the sunlit side; Distance
        // also enters the planet-shine inverse-square term worked out in
        // PlanetShineOnAStationCityAmbientByAltitudeSurfaceMeshAndSun.
        UniverseObject& o = UniverseObjects[index];
        o.Kind = KIND_STATION;
        o.PolygonObject = model;
        // Bit 0x01 matches both default light patterns, 0x0d and 0xff.
        o.BeaconBits = 0x01;
        o.Distance = 3339.6f;
        o.Position = {0, 3339.6f, 0};
        // A pure translation, so the measured ViewerDistance is exactly d.
        D3DXMatrixTranslation(&o.WorldMatrix, 0, 0, d);
        return o;
    }
    // The vertex buffer that identifies a model in the captured draws.
    IDirect3DVertexBuffer8* Stream(int model) { return app_->PolygonObjects[model].VertexBuffer; }
    // Returns the values given to FOGENABLE in call order, so tests can check when fog was
    // switched on and off across the loop.
    std::vector<DWORD> FogSwitches()
    {
        std::vector<DWORD> out;
        for (const DeviceCall& c : recorder_->Named("SetRenderState"))
            if (c.args[0] == D3DRS_FOGENABLE) out.push_back(c.args[1]);
        return out;
    }
    // Filled by the hook in draw order; tests clear it between calls.
    std::vector<Drawn> draws_;
};

TEST_F(ObjectLoop, NavLightSizeMeetsAtNineteenKilometres)
{
    EXPECT_NEAR(StationNavLightSize(19.0f), 0.87177979f, 1e-6f);   // 0.2 sqrt 19
    EXPECT_NEAR(StationNavLightSize(19.001f), 0.87182566f, 1e-6f); // 19.001 / 21.794495
    EXPECT_NEAR(StationNavLightSize(43.58899f), 2.0f, 1e-5f);
    EXPECT_NEAR(StationNavLightSize(4.0f), 0.4f, 1e-6f);
}

// The cut-over is between 406.2 and 406.3: up to it the textured model, beyond it a bare light
// sphere.
TEST_F(ObjectLoop, StationModelUpTo406Point2KilometresThenTheSphere)
{
    Station(0, 406.2f, POLYGON_STATION);
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    EXPECT_FLOAT_EQ(UniverseObjects[0].ViewerDistance, 406.2f);
    ASSERT_GE(draws_.size(), 1u);
    EXPECT_EQ(draws_[0].stream, Stream(POLYGON_STATION));
    EXPECT_EQ(draws_[0].texture0, app_->StationTexture);
    EXPECT_EQ(draws_[0].mag, static_cast<DWORD>(D3DTEXF_LINEAR));
    // _43 is the z translation, so the model is placed by the object's world matrix unchanged.
    EXPECT_FLOAT_EQ(draws_[0].world._43, 406.2f);

    draws_.clear();
    Station(0, 406.3f, POLYGON_STATION);
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    // Past the cut-over the sphere is not scaled by distance: 406.3 gives 40.62, and the
    // ObjectDraws tables expect the same 40.62 at 424.26 and 450.
    ASSERT_EQ(draws_.size(), 1u);  // the sphere alone, no nav lights
    EXPECT_EQ(draws_[0].stream, Stream(POLYGON_LIGHT_SPHERE));
    // The far sphere is untextured.
    EXPECT_EQ(draws_[0].texture0, nullptr);
    EXPECT_FLOAT_EQ(draws_[0].world._11, 40.62f);
    EXPECT_FLOAT_EQ(draws_[0].world._43, 406.3f);
}

TEST_F(ObjectLoop, NavLightsFadeNegativeBeyond380AndAModellessStationDrawsTheTacticalModel)
{
    // 0xfe lacks bit 0x01, so light 1 is skipped and only light 0 is drawn.
    app_->PolygonObjects[POLYGON_STATION].NavLights[1].Pattern = 0xfe;
    Station(0, 390.0f, POLYGON_STATION);
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    ASSERT_EQ(draws_.size(), 2u);  // the model and light 0 (0x0d shares the beacon bit 0x01, 0xfe does not)
    // The fade is 1 - d / 380: at 390 it is -0.026316, and the code does not clamp it to zero.
    const float fade = 1.0f - 390.0f / 380.0f;
    EXPECT_NEAR(draws_[1].material.Emissive.r, fade, 1e-6f);
    EXPECT_LT(draws_[1].material.Emissive.r, 0.0f);
    EXPECT_EQ(draws_[1].stream, Stream(POLYGON_LIGHT_SPHERE));
    // Size d / 21.794495 = 17.894427 about the light at (0, 0, 31), then the station's place.
    EXPECT_NEAR(draws_[1].world._11, 17.894427f, 1e-4f);
    // Placed is Scaling x Translation(light) x world, so the 31 offset is not scaled and adds to
    // the station's 390.
    EXPECT_NEAR(draws_[1].world._43, 31.0f + 390.0f, 1e-3f);

    draws_.clear();
    // With no model of its own the station falls back to the tactical model and texture; only one
    // draw follows, so no nav-light spheres come with it here.
    Station(0, 10.0f, POLYGON_OBJECT_NONE);
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    ASSERT_EQ(draws_.size(), 1u);
    EXPECT_EQ(draws_[0].stream, Stream(POLYGON_TACTICAL));
    EXPECT_EQ(draws_[0].texture0, app_->TacticalTexture);
}

// A model or light sphere of one triangle is drawn; one of none, or without a
// vertex buffer, is not, near or far.
TEST_F(ObjectLoop, OneTriangleIsDrawnButNoneOrNoBufferIsNot)
{
    // The buffers are saved because the second half nulls them; they are put back at the end.
    PolygonObject& model = app_->PolygonObjects[POLYGON_STATION];
    PolygonObject& sphere = app_->PolygonObjects[POLYGON_LIGHT_SPHERE];
    IDirect3DVertexBuffer8* const modelBuffer = model.VertexBuffer;
    IDirect3DVertexBuffer8* const sphereBuffer = sphere.VertexBuffer;
    model.TriangleCount = 1;
    sphere.TriangleCount = 1;
    Station(0, 10.0f, POLYGON_STATION);  // the model and both lights
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    ASSERT_EQ(draws_.size(), 3u);
    EXPECT_EQ(draws_[0].stream, modelBuffer);
    // The count comes from each model's TriangleCount, for the station model and for both spheres
    // alike.
    for (const Drawn& d : draws_) EXPECT_EQ(d.count, 1u);
    EXPECT_EQ(draws_[2].stream, sphereBuffer);

    // First pass: buffers present but zero triangles; second pass: two triangles but no buffers.
    // Neither may reach DrawPrimitive.
    for (bool buffers : {true, false}) {
        model.TriangleCount = sphere.TriangleCount = buffers ? 0 : 2;
        model.VertexBuffer = buffers ? modelBuffer : nullptr;
        sphere.VertexBuffer = buffers ? sphereBuffer : nullptr;
        // 10 takes the near model path and 500 the far sphere path, so both branches are checked
        // for the skip.
        for (float d : {10.0f, 500.0f}) {
            draws_.clear();
            Station(0, d, POLYGON_STATION);
            ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
            EXPECT_TRUE(draws_.empty()) << (buffers ? "no triangles" : "no buffers") << " at " << d;
        }
    }
    model.VertexBuffer = modelBuffer;
    sphere.VertexBuffer = sphereBuffer;
}

TEST_F(ObjectLoop, PlanetShineOnAStationCityAmbientByAltitudeSurfaceMeshAndSun)
{
    // Snapshot per draw of the sun (light 0), the planet shine (light 2) and its switch, the
    // texture factor, the stage operations and the blend states.
    struct Lights {
        D3DLIGHT8 sun{}, shine{};
        BOOL shineOn = FALSE;
        DWORD factor = 0, op0 = 0, op1 = 0, arg11 = 0, arg12 = 0, src = 0, dest = 0, blend = 0;
    };
    std::vector<Lights> at;
    recorder_->onCall = [&](const DeviceCall& c) {
        if (c.name != "DrawPrimitive") return;
        Lights l;
        device_->GetLight(0, &l.sun);
        device_->GetLight(2, &l.shine);
        device_->GetLightEnable(2, &l.shineOn);
        device_->GetRenderState(D3DRS_TEXTUREFACTOR, &l.factor);
        device_->GetTextureStageState(0, D3DTSS_COLOROP, &l.op0);
        device_->GetTextureStageState(1, D3DTSS_COLOROP, &l.op1);
        device_->GetTextureStageState(1, D3DTSS_COLORARG1, &l.arg11);
        device_->GetTextureStageState(1, D3DTSS_COLORARG2, &l.arg12);
        device_->GetRenderState(D3DRS_ALPHABLENDENABLE, &l.blend);
        device_->GetRenderState(D3DRS_SRCBLEND, &l.src);
        device_->GetRenderState(D3DRS_DESTBLEND, &l.dest);
        at.push_back(l);
    };
    // At 500 the station is past the cut-over, so it gives a single sphere draw.
    UniverseObject& station = Station(0, 500.0f, POLYGON_STATION);  // far: one draw
    // Moved off the sun line so the shine direction is not trivial: it is the normalised vector
    // from this position toward (0, 2939.6, 0).
    station.Position = {3000, 1000, 0};
    UniverseObject& city = UniverseObjects[1];
    city.Kind = KIND_CITY;
    city.Position = {0, 2949.6f, 0};  // 10 km up
    D3DXMatrixTranslation(&city.WorldMatrix, 0, 0, 600.0f);
    // The ambient rise is the step times m = 1 - sqrt(altitude / 63): at 10 up, m = 0.601590, so r
    // = 0.13 + 0.2 x 0.601590 = 0.250318.
    Atmosphere.SunAmbientStep = {0.2f, 0.1f, 0.05f};
    Atmosphere.RingTint = 0x00123456;
    Atmosphere.SunDiscTint = 0x00ABCDEF;
    // Draws follow the slot order: station 0, city 1, surface mesh 4, sun 6, which makes the four
    // snapshots below.
    UniverseObjects[4].Kind = KIND_SURFACE_MESH;
    UniverseObjects[6].Kind = KIND_SUN;
    UniverseObjects[6].Position = {0, 3, 4};
    app_->SunQuadBuffer = Stream(POLYGON_TACTICAL);  // any buffer: the draw is what is looked at
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    // Back to null straight after the call, so the borrowed model buffer is only used as the sun
    // quad for this frame.
    app_->SunQuadBuffer = nullptr;
    ASSERT_EQ(at.size(), 4u);

    // Station on the sunlit side: direction normalise((0, 2939.6, 0) - (3000, 1000, 0)) =
    // (-0.839771, 0.542940, 0); k = (1 - 0.542940) / (3339.6 / 2939.6)^2 x 0.8 = 0.283303.
    EXPECT_TRUE(at[0].shineOn);
    EXPECT_NEAR(at[0].shine.Direction.x, -0.839771f, 1e-5f);
    EXPECT_NEAR(at[0].shine.Direction.y, 0.542940f, 1e-5f);
    // 0.9 x 0.283303 = 0.254972, 0.95 x 0.283303 = 0.269137, 1.0 x 0.283303 = 0.283303.
    EXPECT_NEAR(at[0].shine.Diffuse.r, 0.254972f, 1e-5f);
    EXPECT_NEAR(at[0].shine.Diffuse.g, 0.269137f, 1e-5f);
    EXPECT_NEAR(at[0].shine.Diffuse.b, 0.283303f, 1e-5f);
    EXPECT_EQ(at[0].shine.Diffuse.a, 0.0f);
    // The sunlit far station keeps the sun's full diffuse.
    EXPECT_NEAR(at[0].sun.Diffuse.b, 1.0f, 1e-6f);
    // City 10 km up: ambient (0.13, 0.05, 0.15) + step x (1 - sqrt(10 / 63)); no planet shine.
    EXPECT_FALSE(at[1].shineOn);
    // 0.05 + 0.1 x 0.601590 = 0.110159 and 0.15 + 0.05 x 0.601590 = 0.180080.
    EXPECT_NEAR(at[1].sun.Ambient.r, 0.250318f, 1e-5f);
    EXPECT_NEAR(at[1].sun.Ambient.g, 0.110159f, 1e-5f);
    EXPECT_NEAR(at[1].sun.Ambient.b, 0.180080f, 1e-5f);
    // Surface mesh: stage 1 adds the ring tint smoothly.
    EXPECT_EQ(at[2].factor, 0x00123456u);
    EXPECT_EQ(at[2].op1, static_cast<DWORD>(D3DTOP_ADDSMOOTH));
    EXPECT_EQ(at[2].arg11, D3DTA_CURRENT);
    EXPECT_EQ(at[2].arg12, D3DTA_TFACTOR);
    EXPECT_NEAR(at[2].sun.Ambient.r, 0.13f, 1e-6f);  // the city put back the standard light
    // Sun: twice the texture times its tint, added over what it does not cover.
    EXPECT_EQ(at[3].factor, 0x00ABCDEFu);
    EXPECT_EQ(at[3].op0, static_cast<DWORD>(D3DTOP_MODULATE2X));
    EXPECT_EQ(at[3].blend, static_cast<DWORD>(TRUE));
    EXPECT_EQ(at[3].src, static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(at[3].dest, static_cast<DWORD>(D3DBLEND_INVSRCCOLOR));
    // Afterwards the sun light points along the sun's position for the rest of the frame.
    D3DLIGHT8 sun{};
    device_->GetLight(0, &sun);
    // The sun at (0, 3, 4) normalises to (0, 0.6, 0.8); this is written to light 0 and to
    // app_->SunLight, so later steps light by it.
    EXPECT_NEAR(sun.Direction.y, 0.6f, 1e-6f);
    EXPECT_NEAR(sun.Direction.z, 0.8f, 1e-6f);
    EXPECT_NEAR(app_->SunLight.Direction.z, 0.8f, 1e-6f);
    // Starts TRUE, so reading FALSE proves the loop switched the planet shine off at the end.
    BOOL shineOn = TRUE;
    device_->GetLightEnable(2, &shineOn);
    EXPECT_FALSE(shineOn);
}

TEST_F(ObjectLoop, OtherKindsDrawNothing)
{
    // Kind 0, negative kinds and kind 3 have no draw step.
    UniverseObjects[0].Kind = 0;
    UniverseObjects[1].Kind = -2;
    UniverseObjects[2].Kind = 3;
    // At (3, 4, 0), so its measured distance should be 5.
    D3DXMatrixTranslation(&UniverseObjects[2].WorldMatrix, 3, 4, 0);
    UniverseObjects[3].Kind = -13;
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    EXPECT_TRUE(draws_.empty());
    // No world matrix is set at all, so unknown kinds leave the device alone.
    EXPECT_TRUE(recorder_->Named("SetTransform").empty());
    EXPECT_FLOAT_EQ(UniverseObjects[2].ViewerDistance, 5.0f);  // kinds 1 and up are measured
    // A negative kind is not measured and keeps its zeroed distance.
    EXPECT_FLOAT_EQ(UniverseObjects[1].ViewerDistance, 0.0f);
}

TEST_F(ObjectLoop, FogOnForTheCityOffAfterThePlanetOnForTheCloudsNotAt630)
{
    // The global fog switch; the loop turns FOGENABLE on only when this is set.
    FogEnabled = 1;
    AltitudeMSL = 10.0f;
    UniverseObjects[0].Kind = KIND_CITY;
    D3DXMatrixTranslation(&UniverseObjects[0].WorldMatrix, 0, 0, 500.0f);  // far: one sphere
    UniverseObjects[0].Position = {0, 2939.6f, 0};
    // The home planet slot turns fog off after itself; the clouds turn it back on.
    UniverseObjects[3].Kind = KIND_HOME_PLANET;
    UniverseObjects[8].Kind = KIND_CLOUDS;
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    EXPECT_EQ(FogSwitches(), (std::vector<DWORD>{TRUE, FALSE, TRUE}));
    ASSERT_GE(draws_.size(), 1u);
    EXPECT_EQ(draws_[0].fog, static_cast<DWORD>(TRUE));

    // Only the second call's switches are counted; draws_ keeps growing but is not looked at
    // again.
    recorder_->Clear();
    AltitudeMSL = 630.0f;
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    // At 630 the clouds set neither fog nor alpha test, so their draw set-up does not run at that
    // altitude.
    EXPECT_EQ(FogSwitches(), (std::vector<DWORD>{TRUE, FALSE}));
    EXPECT_TRUE(recorder_->Named("SetRenderState").size() > 0);
    for (const DeviceCall& c : recorder_->Named("SetRenderState")) EXPECT_NE(c.args[0], D3DRS_ALPHATESTENABLE);
}

TEST_F(ObjectLoop, LandedSkyBoxKeepsItsFiltersAndTurnsAgainstThePlanet)
{
    // The home object's AngleB turns the sky box the other way about z, as the rows below work
    // out.
    UniverseObjects[3].AngleB = 0.5f;
    UniverseObjects[5].Kind = KIND_SKY_BOX;
    D3DXMatrixRotationX(&UniverseObjects[5].BaseMatrix, 0.4f);
    // Set to point before the call: on the landed path the sky box must draw with whatever filter
    // is already there.
    device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    Vessels[0].Landed = 1;
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    ASSERT_EQ(draws_.size(), 2u);
    EXPECT_EQ(draws_[0].mag, static_cast<DWORD>(D3DTEXF_POINT));
    EXPECT_EQ(draws_[0].texture0, app_->WallTexture);
    // The walls are an 8-triangle strip and the caps a 4-triangle list.
    EXPECT_EQ(draws_[0].count, 8u);
    EXPECT_EQ(draws_[1].count, 4u);
    // Full size; the base (0.4 about x) first, then turned by -0.5 about z:
    // rows (cos 0.5, -sin 0.5, 0) and (cos 0.4 sin 0.5, cos 0.4 cos 0.5, sin 0.4).
    EXPECT_NEAR(draws_[0].world._11, std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(draws_[0].world._12, -std::sin(0.5f), 1e-6f);
    EXPECT_NEAR(draws_[0].world._21, std::cos(0.4f) * std::sin(0.5f), 1e-6f);
    EXPECT_NEAR(draws_[0].world._23, std::sin(0.4f), 1e-6f);
    // No MAGFILTER or MINFILTER set-call may appear among the recorded calls.
    for (const DeviceCall& c : recorder_->Named("SetTextureStageState"))
        EXPECT_FALSE(c.args[1] == D3DTSS_MAGFILTER || c.args[1] == D3DTSS_MINFILTER);

    draws_.clear();
    Vessels[0].Landed = 0;
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    // When not landed the sky box draws linearly filtered, yet after the call the point filter is
    // back, so the loop restores what it changed.
    EXPECT_EQ(draws_[0].mag, static_cast<DWORD>(D3DTEXF_LINEAR));
    DWORD mag = 0;
    device_->GetTextureStageState(0, D3DTSS_MAGFILTER, &mag);
    EXPECT_EQ(mag, static_cast<DWORD>(D3DTEXF_POINT));
}

TEST_F(ObjectLoop, HorizonRingPairsAlphaClosingPairAndTheSunSideStraightAhead)
{
    // A stand-alone atmosphere frame, so FillHorizonRing can be checked without drawing.
    AtmosphereFrame f;
    f.HorizonRadius = 100.0f;
    f.HorizonDepth = 10.0f;
    f.RingRadius = 150.0f;
    f.RingDrop = -5.0f;
    D3DXMatrixIdentity(&f.HorizonFrame);
    f.FrameSunDirection = {0, 0.1f, 0};
    f.HazeColor = {200, 100, 50};
    f.RingTint = 0x11223344;
    f.AltitudeMSL = 10.0f;
    f.FogEnd = 64.0f;
    f.HorizonDistance = 16.0f;  // q = 0.75: alpha trunc(63.75)
    // The ring is a strip of vertex pairs: v[2k] inner at HorizonRadius and depth -10, v[2k+1]
    // outer at RingRadius with RingDrop added (-15) and coloured by RingTint. Pair k lies at k x
    // 2pi / 194 = k x 0.032387555 rad, so pairs 0..193 make a full turn and pair 194 closes it at
    // angle 0.
    HorizonVertex v[HORIZON_VERTICES];
    // The return is the sun factor of pair 48 in each case checked here; the inner colour is the
    // haze times the factor, with alpha trunc(255 x (1 - q)).
    const float sunFactor = FillHorizonRing(f, v);

    // Pair 48 at 48 x 0.032387555 rad: D = normalise(1.61930, 99.98689, -10); s = -0.0994907,
    // f = (s + 0.3) / 0.3 = 0.668364.
    EXPECT_NEAR(sunFactor, 0.668364f, 1e-5f);
    // 200 x 0.668364 = 133.67, 100 x 0.668364 = 66.84 and 50 x 0.668364 = 33.42, truncated to
    // 0x85, 0x42, 0x21; alpha 63 is 0x3F.
    EXPECT_EQ(v[96].Colour, 0x3F854221u);   // alpha 63; 133.67, 66.84, 33.42 truncated
    EXPECT_EQ(v[0].Colour, 0x3FC86432u);    // s = 0: f = 1
    // Positions are radius x (cos a, sin a): 100 x cos(1.5546) = 1.6193 for pair 48.
    EXPECT_NEAR(v[96].Position.x, 1.6193f, 1e-3f);
    EXPECT_NEAR(v[96].Position.z, -10.0f, 1e-6f);
    EXPECT_NEAR(v[97].Position.x, 2.42895f, 1e-3f);   // 150 x 0.016193
    EXPECT_NEAR(v[97].Position.y, 149.98034f, 1e-3f);
    EXPECT_NEAR(v[97].Position.z, -15.0f, 1e-6f);
    EXPECT_EQ(v[97].Colour, 0x11223344u);
    // The closing pair sits exactly at angle 0 but copies pair 193's colour instead of pair 0's.
    EXPECT_EQ(v[388].Position, D3DXVECTOR3(100.0f, 0.0f, -10.0f));
    EXPECT_EQ(v[388].Colour, v[386].Colour);
    EXPECT_EQ(v[389].Position, D3DXVECTOR3(150.0f, 0.0f, -15.0f));
    EXPECT_EQ(v[389].Colour, 0x11223344u);

    // The sun along -y: pair 193 (just short of a full turn) lies on the ramp and the
    // closing pair repeats its colour: D.y = -0.0322208, f = 0.892597.
    f.FrameSunDirection = {0, -1, 0};
    FillHorizonRing(f, v);
    EXPECT_EQ(v[386].Colour, 0x3FB2592Cu);
    EXPECT_EQ(v[388].Colour, 0x3FB2592Cu);
    EXPECT_EQ(v[0].Colour, 0x3FC86432u);
    // Pair 48 faces the sun (side 0.995): the full haze. Pair 183 at 5.92694 rad is
    // just past the ramp (D.y = -0.34877 x 0.995037 = -0.347039 < -0.3): no haze.
    EXPECT_EQ(v[96].Colour, 0x3FC86432u);
    // Pair 183 is v[366]: haze factor 0 leaves only the alpha.
    EXPECT_EQ(v[366].Colour, 0x3F000000u);

    // The sun along +x tells pair 48 from its mirror image 49 about the y axis:
    // D.x = 0.0161126, f = (0.3 - 0.0161126) / 0.3 = 0.946291 (pair 49: D.x < 0, f = 1).
    f.FrameSunDirection = {1, 0, 0};
    EXPECT_NEAR(FillHorizonRing(f, v), 0.946291f, 1e-5f);

    // q reaches 0 here, so alpha is 255.
    f.AltitudeMSL = 63.0f;  // q = 0: opaque inner edge
    FillHorizonRing(f, v);
    EXPECT_EQ(v[0].Colour >> 24, 255u);
    f.AltitudeMSL = 10.0f;
    f.HorizonDistance = 80.0f;  // q = -0.25, kept to 0
    FillHorizonRing(f, v);
    EXPECT_EQ(v[0].Colour >> 24, 255u);
    f.FogEnd = 0.0f;
    f.HorizonDistance = 0.0f;  // q = 0 / 0: taken as 0
    FillHorizonRing(f, v);
    EXPECT_EQ(v[0].Colour >> 24, 255u);
}

// Puffs are sorted by one bubble pass on the stored EyeDistanceSq, farther first, then drawn if
// within 128, and each stored distance is replaced by this frame's squared distance.
TEST_F(ObjectLoop, PuffsSortedOnLastFramesDistancesRolledAboutTheirOwnAxisWithin128Kilometres)
{
    AltitudeMSL = 10.0f;
    UniverseObjects[8].Kind = KIND_CLOUDS;
    Vessels[0].Position = {0, 0, 0};
    Atmosphere.EyeOffset = {3, 0, 4};  // puff frame rows (0, -1, 0), (0.8, 0, -0.6), (0.6, 0, 0.8)
    CloudPuff* puffs = app_->CloudPuffs;
    // Filler puffs far off along z with huge stored distances: they are neither moved by the pass
    // nor drawn.
    for (int i = 0; i < CLOUD_PUFF_COUNT; ++i) puffs[i] = {{0, 0, 9000.0f}, 0, 1.0e9f, 0};
    // Stored 5 then 7: the pass swaps them, and 5, the least, keeps swapping to the last slot,
    // moving every later puff down one place.
    puffs[10] = {{0, 0, 127.9f}, 0, 5.0f, 10};
    puffs[11] = {{0, 127.0f, 0}, 0.5f, 7.0f, 11};
    puffs[20] = {{128.1f, 0, 0}, 0, 1.0e9f, 20};
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);

    // The pass runs on the stored distances before the new ones: 11 goes before 10,
    // and 10 (the least) travels to the end. 128.1 km is not drawn.
    ASSERT_EQ(draws_.size(), 2u);
    // Each puff is drawn as 6 triangles from the cloud buffer.
    EXPECT_EQ(draws_[0].count, 6u);
    // Puff 11 at y 127 comes first, puff 10 at z 127.9 second: the order the pass left.
    EXPECT_FLOAT_EQ(draws_[0].world._42, 127.0f);
    EXPECT_FLOAT_EQ(draws_[1].world._43, 127.9f);
    EXPECT_EQ(puffs[10].Variant, 11);
    EXPECT_EQ(puffs[CLOUD_PUFF_COUNT - 1].Variant, 10);
    EXPECT_FLOAT_EQ(puffs[CLOUD_PUFF_COUNT - 1].EyeDistanceSq, 127.9f * 127.9f);
    // Puff 20 moved from slot 20 to 19 as puff 10 went past it.
    EXPECT_EQ(puffs[19].Variant, 20);
    EXPECT_FLOAT_EQ(puffs[19].EyeDistanceSq, 128.1f * 128.1f);  // stored though not drawn
    // Rolled by 0.5 about its own z axis, then set upright: row 1 = cos 0.5 (0, -1, 0)
    // + sin 0.5 (0.8, 0, -0.6).
    EXPECT_NEAR(draws_[0].world._11, 0.8f * std::sin(0.5f), 1e-6f);
    EXPECT_NEAR(draws_[0].world._12, -std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(draws_[0].world._13, -0.6f * std::sin(0.5f), 1e-6f);
}

// CloudPuffFrame builds a frame whose z axis follows the offset, and fails when the offset lies
// along z.
TEST_F(ObjectLoop, PuffFrameKeepsTheLastGoodOneOverAPole)
{
    D3DXMATRIX frame;
    // Offset (3, 0, 4) normalises to (0.6, 0, 0.8), which becomes the third row.
    ASSERT_TRUE(CloudPuffFrame(D3DXVECTOR3(3, 0, 4), &frame));
    // The puff's z axis onto the vertical through the viewer (0.6, 0, 0.8).
    EXPECT_NEAR(frame._31, 0.6f, 1e-6f);
    EXPECT_NEAR(frame._33, 0.8f, 1e-6f);
    const D3DXMATRIX kept = frame;
    // Along +z and -z the frame cannot be built: false is returned and the matrix is left as it
    // was.
    EXPECT_FALSE(CloudPuffFrame(D3DXVECTOR3(0, 0, 2941.0f), &frame));
    EXPECT_EQ(frame, kept);
    EXPECT_FALSE(CloudPuffFrame(D3DXVECTOR3(0, 0, -5.0f), &frame));
    EXPECT_EQ(frame, kept);
}


// The loop drawn through the device in pixels.
class ObjectPixels : public ObjectLoop {
protected:
    // Size and field of view must be set before PrepareDeviceObjects, which builds the device
    // objects from them.
    void SetUp() override
    {
        ObjectLoop::SetUp();
        if (HasFatalFailure()) return;
        // Without the hook, the draws only go to the device.
        recorder_->onCall = nullptr;
        ViewOffset = 0.0f;
        FieldOfView = 1.2f;
        // kSize is the width and height; pixel (x, y) is p[y x 64 + x] in the tests below.
        app_->BackBufferDesc.Width = kSize;
        app_->BackBufferDesc.Height = kSize;
        ASSERT_EQ(app_->PrepareDeviceObjects(), S_OK);
        // With a 32-byte stride, 320 bytes is 10 vertices for the 8-triangle wall strip, 384 is 12
        // for the 4-triangle cap list and 128 is 4 for the 2-triangle sun strip; owned_ holds them
        // for the fixture.
        for (auto [buffer, bytes] : {std::pair{&app_->SkyWallBuffer, 320u}, std::pair{&app_->SkyCapBuffer, 384u},
                                     std::pair{&app_->SunQuadBuffer, 128u}, std::pair{&app_->CloudPuffBuffer, 38400u}}) {
            ASSERT_EQ(device_->CreateVertexBuffer(bytes, 0, MODEL_VERTEX_FVF, D3DPOOL_MANAGED, buffer), D3D_OK);
            owned_.push_back(*buffer);
        }
        // Must come after the buffers exist, since it writes into them.
        app_->FillStaticBuffers();
        device_->SetMaterial(&WhiteMaterial);
        device_->SetVertexShader(MODEL_VERTEX_FVF);  // as the vessels step leaves it
    }
    // Puts the eye at the origin looking toward at, left-handed, so only the object transforms
    // place things.
    void Look(const D3DXVECTOR3& at, const D3DXVECTOR3& up)
    {
        const D3DXVECTOR3 eye(0, 0, 0);
        D3DXMATRIX view;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        device_->SetTransform(D3DTS_VIEW, &view);
    }
    // Clears colour, depth to 1 and stencil, so uncovered pixels keep the given colour.
    void Clear(D3DCOLOR colour) { device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, colour, 1.0f, 0); }
};

// The green clear colour marks pixels the sky box misses.
TEST_F(ObjectPixels, SkyBoxCoversEveryPixelInAnyViewDirectionAndItsTintBlendsByAlpha)
{
    app_->WallTexture = Texture(0xFF204080);
    app_->FloorTexture = Texture(0xFF204080);
    UniverseObjects[5].Kind = KIND_SKY_BOX;
    D3DXMatrixRotationX(&UniverseObjects[5].BaseMatrix, 0.4091f + 1.5707964f);
    UniverseObjects[3].AngleB = 0.35f;
    Atmosphere.SkyBoxTint = 0x00FF0000;  // alpha 0: the stars alone
    // Eight view directions, including straight up, straight down and diagonals, each with an up
    // vector not parallel to it.
    const D3DXVECTOR3 views[][2] = {{{0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}},
                                    {{0, -1, 0}, {1, 0, 0}}, {{1, 1, 1}, {0, 1, 0}}, {{-1, 1, -1}, {0, 1, 0}},
                                    {{-0.3f, -1, 0.7f}, {0, 0, 1}}, {{0, 0, -1}, {0, 1, 0}}};
    // A wide and a very narrow field of view; projection is rebuilt for each by calling
    // PrepareDeviceObjects again.
    for (float fov : {1.2f, 0.05f}) {
        FieldOfView = fov;
        ASSERT_EQ(app_->PrepareDeviceObjects(), S_OK);
        for (const auto& v : views) {
            Clear(0x00FF00);
            Look(v[0], v[1]);
            ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
            const std::vector<std::uint32_t> p = Pixels();
            int uncovered = 0;
            for (std::uint32_t c : p) uncovered += c == 0x00FF00 ? 1 : 0;
            EXPECT_EQ(uncovered, 0) << "fov " << fov << " toward " << v[0].x << " " << v[0].y << " " << v[0].z;
            // With tint alpha 0 the centre is the texture colour alone.
            EXPECT_RGB_NEAR(p[32 * 64 + 32], 0x20, 0x40, 0x80, 1);
        }
    }
    Atmosphere.SkyBoxTint = 0xFFFF0000;  // alpha 255: the tint alone
    Clear(0x00FF00);
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    // The view is the last one from the loop; the tint covers both the centre and a corner.
    EXPECT_RGB_NEAR(Pixel(32, 32), 255, 0, 0, 1);
    EXPECT_RGB_NEAR(Pixel(0, 63), 255, 0, 0, 1);
}

TEST_F(ObjectPixels, SunFartherThanHalfTheSkyBoxShowsInFrontOfTheStars)
{
    // The sky box's cap straight ahead at 524288 km; a white sun quad 200000 km
    // across at 320000 km along the same line, drawn after it.
    app_->WallTexture = Texture(0xFF204080);
    app_->FloorTexture = Texture(0xFF204080);
    app_->SunTexture = Texture(0xFFFFFFFF);
    UniverseObjects[5].Kind = KIND_SKY_BOX;
    D3DXMatrixIdentity(&UniverseObjects[5].BaseMatrix);
    UniverseObjects[6].Kind = KIND_SUN;
    UniverseObjects[6].Position = {0, 320000.0f, 0};
    D3DXMATRIX scale, move;
    // The quad lies at y = -1, so scaling by 100000 puts it at -100000 and the move of 420000
    // gives 320000.
    D3DXMatrixScaling(&scale, 100000.0f, 100000.0f, 100000.0f);
    D3DXMatrixTranslation(&move, 0, 420000.0f, 0);  // the quad lies at y = -1 before scaling
    UniverseObjects[6].WorldMatrix = scale * move;
    Atmosphere.SkyBoxTint = 0x00000000;
    Atmosphere.SunDiscTint = 0x007F7F7F;  // twice 127/255 of white
    Look({0, 1, 0}, {0, 0, 1});
    Clear(0x00FF00);
    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    const std::vector<std::uint32_t> p = Pixels();
    SaveScreenshot("sun-320000km.ppm", p, kSize, kSize);
    // 2 x 127 / 255 of white is about 254, which is 0xFE.
    EXPECT_RGB_NEAR(p[32 * 64 + 32], 0xFE, 0xFE, 0xFE, 2);   // the sun
    EXPECT_RGB_NEAR(p[32 * 64 + 2], 0x20, 0x40, 0x80, 1);    // the stars beside it
}

TEST_F(ObjectPixels, CloudTexelOfAlphaZeroWritesNeitherColourNorDepth)
{
    // One puff 2 km ahead of the viewer, then a blue square 5 km ahead behind it.
    AltitudeMSL = 2.0f;
    UniverseObjects[8].Kind = KIND_CLOUDS;
    // Position and EyeOffset cancel to the viewer at the origin, and the puff at 2943.6 lands at
    // 2943.6 - 2941.6 = 2 ahead.
    Vessels[0].Position = {0, 0, -2941.6f};
    Atmosphere.EyeOffset = {0, 0, 2941.6f};  // the vertical through the viewer along +z
    Atmosphere.SkyColor = {1, 1, 1};
    SetModel(POLYGON_SPHERE, FacingSquare());
    IDirect3DTexture8* blue = Texture(0xFF0000FF);
    Look({0, 0, 1}, {0, 1, 0});
    // Draws one frame with a cloud texture of the given texel, then a blue square behind the puff
    // directly through the device.
    auto frame = [&](std::uint32_t cloudTexel) {
        for (CloudPuff& p : app_->CloudPuffs) p = {{0, 0, 9000.0f}, 0, 1.0e9f, 0};
        app_->CloudPuffs[CLOUD_PUFF_COUNT - 1] = {{0, 0, 2943.6f}, 0, 1.0e9f, 0};  // drawn at (0, 0, 2)
        app_->CloudTexture = Texture(cloudTexel);
        Clear(0x000000);
        ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
        D3DXMATRIX scale, move;
        // The two-triangle square scaled by 4 at z 5 fills the view.
        D3DXMatrixScaling(&scale, 4.0f, 4.0f, 1.0f);
        D3DXMatrixTranslation(&move, 0, 0, 5.0f);
        const D3DXMATRIX world = scale * move;  // covers the whole view
        device_->SetTransform(D3DTS_WORLD, &world);
        // Lighting off so the blue texture shows as it is, culling off so the square's facing does
        // not matter; both are put back after the draw.
        device_->SetRenderState(D3DRS_LIGHTING, FALSE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetTexture(0, blue);
        device_->SetStreamSource(0, app_->PolygonObjects[POLYGON_SPHERE].VertexBuffer, sizeof(ModelVertex));
        device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
        device_->SetRenderState(D3DRS_LIGHTING, TRUE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    };
    // The opaque puff (lit by the sky colour alone: white) hides the square's middle.
    frame(0xFFFFFFFF);
    SaveScreenshot("cloud-opaque.ppm", Pixels(), kSize, kSize);
    EXPECT_RGB_NEAR(Pixel(32, 32), 255, 255, 255, 2);
    EXPECT_RGB_NEAR(Pixel(32, 5), 0, 0, 255, 1);
    // The stored distance is 2 squared.
    EXPECT_FLOAT_EQ(app_->CloudPuffs[CLOUD_PUFF_COUNT - 1].EyeDistanceSq, 4.0f);
    // A puff of alpha-0 texels leaves colour and depth alone: the square shows through.
    frame(0x00FFFFFF);
    SaveScreenshot("cloud-clear.ppm", Pixels(), kSize, kSize);
    EXPECT_RGB_NEAR(Pixel(32, 32), 0, 0, 255, 1);
    // A second point off-centre, still on the puff, shows the square through it.
    EXPECT_RGB_NEAR(Pixel(30, 34), 0, 0, 255, 1);
}

TEST_F(ObjectPixels, NavLightsBeyond380KilometresAddNoColour)
{
    // A narrow view straight at a station; its light 0 (white, behind it along the
    // view) is drawn about 18 units across and fills most of the picture.
    FieldOfView = 0.05f;
    ASSERT_EQ(app_->PrepareDeviceObjects(), S_OK);
    device_->SetVertexShader(MODEL_VERTEX_FVF);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Pattern 0 turns the red light off, leaving only the white light 0.
    app_->PolygonObjects[POLYGON_STATION].NavLights[1].Pattern = 0;
    Look({0, 0, 1}, {0, 1, 0});
    auto frame = [&](float d) {
        Station(0, d, POLYGON_STATION);
        Clear(0x404040);
        ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);
    };
    // The fade is 1 - 190 / 380 = 0.5; SRCCOLOR squares it to 0.25 and DESTBLEND ONE adds it to
    // 0x40, about +64.
    frame(190.0f);  // fade 0.5: source 0.5 times itself (SRCCOLOR) added: 0.25 of white
    EXPECT_RGB_NEAR(Pixel(10, 10), 0x40 + 64, 0x40 + 64, 0x40 + 64, 2);
    frame(390.0f);  // fade -0.026: black at most, added to what is there
    EXPECT_RGB_NEAR(Pixel(10, 10), 0x40, 0x40, 0x40, 0);
}

// Each draw of the loop as a table: texture, stream, primitive and world matrix,
// and every state it draws under as the entry state with the step's changes.
class ObjectDraws : public ObjectPixels {
protected:
    // One row of the table: the expected texture, stream, stride, primitive, range, world matrix
    // and full device state for a draw.
    struct Expected {
        const char* what;
        IDirect3DBaseTexture8* texture;
        IDirect3DVertexBuffer8* stream;
        UINT stride;
        D3DPRIMITIVETYPE type;
        UINT start, count;
        D3DXMATRIX world;
        DeviceStates states;
    };
    // Each texture gets its own colour, from 0xFF000010 up in steps of 0x10, so draws using
    // different textures are told apart.
    void SetUp() override
    {
        ObjectPixels::SetUp();
        if (HasFatalFailure()) return;
        std::uint32_t colour = 0xFF000010;
        for (IDirect3DTexture8** t : {&app_->StationTexture, &app_->TacticalTexture, &app_->SurfaceMeshTexture,
                                      &app_->WallTexture, &app_->FloorTexture, &app_->SunTexture, &app_->CloudTexture}) {
            *t = Texture(colour);
            colour += 0x10;
        }
        // The horizon buffer holds HORIZON_VERTICES vertices of the ring's own format; owned_
        // holds it for the fixture.
        ASSERT_EQ(device_->CreateVertexBuffer(HORIZON_VERTICES * sizeof(HorizonVertex), 0, HORIZON_VERTEX_FVF,
                                              D3DPOOL_MANAGED, &app_->HorizonBuffer),
                  D3D_OK);
        owned_.push_back(app_->HorizonBuffer);
        PolygonObject& station = app_->PolygonObjects[POLYGON_STATION];  // the O-4's five lights
        // The two lights from ObjectLoop are replaced by five: one white with pattern 0x0d and
        // four red with 0xff.
        delete[] station.NavLights;
        station.NavLightCount = 5;
        station.NavLights = new NavLight[5]{{{0, 0, 31}, 1, 1, 1, 0x0d},
                                            {{-3, -3, -39}, 1, 0, 0, 0xff},
                                            {{-3, 3, -39}, 1, 0, 0, 0xff},
                                            {{3, -3, -39}, 1, 0, 0, 0xff},
                                            {{3, 3, -39}, 1, 0, 0, 0xff}};
        // Light 0 is written to the device before entry_ is read, so the tables start from a known
        // sun.
        app_->SunLight.Direction = {0, 1, 0};
        device_->SetLight(0, &app_->SunLight);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        // entry_ is the state every table row builds on; after it, draws go to seen_ and the
        // recorder is emptied so it only holds the loop's calls.
        entry_ = ReadDeviceStates(device_);
        RecordDraws(&seen_);
        recorder_->Clear();
    }
    // The sizes must agree first; each row is then checked under a trace of its label.
    void ExpectDraws(const std::vector<Expected>& want)
    {
        ASSERT_EQ(seen_.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].what);
            const DrawRecord& d = seen_[i];
            EXPECT_EQ(d.texture[0], want[i].texture);
            EXPECT_EQ(d.stream, want[i].stream);
            EXPECT_EQ(d.stride, want[i].stride);
            EXPECT_EQ(d.type, static_cast<DWORD>(want[i].type));
            EXPECT_EQ(d.start, want[i].start);
            EXPECT_EQ(d.count, want[i].count);
            // The tolerance is 1e-4 relative, but never below 1e-4 absolute, so both small
            // rotation terms and large translations are covered.
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(d.world.m[k / 4][k % 4], want[i].world.m[k / 4][k % 4],
                            1e-4f * std::max(1.0f, std::fabs(want[i].world.m[k / 4][k % 4])))
                    << "world " << k / 4 << k % 4;
            // An empty difference string means every recorded state equals the expected one.
            EXPECT_EQ(StateDifferences(d.states, want[i].states), "");
        }
    }
    // Scaling(s) x Translation(at) x w, row by row.
    static D3DXMATRIX Placed(float s, const D3DXVECTOR3& at, const D3DXMATRIX& w)
    {
        // Rows 0 to 2 are the world rows scaled by s; row 3 is the point at pushed through the
        // world matrix.
        D3DXMATRIX m = w;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) m.m[r][c] = s * w.m[r][c];
        for (int c = 0; c < 4; ++c) m.m[3][c] = at.x * w.m[0][c] + at.y * w.m[1][c] + at.z * w.m[2][c] + w.m[3][c];
        return m;
    }
    // Builds a matrix from three axis rows and a translation row.
    static D3DXMATRIX Rows(const D3DXVECTOR3& x, const D3DXVECTOR3& y, const D3DXVECTOR3& z, const D3DXVECTOR3& t)
    {
        return D3DXMATRIX(x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, t.x, t.y, t.z, 1);
    }
    IDirect3DVertexBuffer8* Model(int m) { return app_->PolygonObjects[m].VertexBuffer; }
    DeviceStates entry_;
    std::vector<DrawRecord> seen_;
};

// Every kind in one fogged frame, near objects within the cut-overs; states that a step leaves
// behind are carried into the next rows' base.
TEST_F(ObjectDraws, NearFrameWithFogEveryKindDrawsItsModelTexturesAndStates)
{
    FogEnabled = 1;
    AltitudeMSL = 10.0f;
    Atmosphere.AltitudeMSL = 10.0f;
    Atmosphere.FrameSunDirection = {0, 1, 0};
    Atmosphere.SunAmbientStep = {0.2f, 0.1f, 0.05f};
    Atmosphere.RingTint = 0x00123456;
    Atmosphere.SkyBoxTint = 0x80112233;
    Atmosphere.SunDiscTint = 0x00ABCDEF;
    Atmosphere.FogColor = 0x00405060;
    Atmosphere.FogStart = 3.5f;
    Atmosphere.FogEnd = 77.0f;
    Atmosphere.SkyColor = {0.3f, 0.5f, 0.7f};
    Atmosphere.EyeOffset = {3, 0, 4};
    Atmosphere.HorizonRadius = 100.0f;
    Atmosphere.RingRadius = 150.0f;
    Atmosphere.HazeColor = {200, 100, 50};
    D3DXMatrixRotationX(&Atmosphere.HorizonFrame, 0.3f);
    Vessels[0].Position = {-3, 0, -4};

    D3DXMATRIX a, b;
    UniverseObject& city = UniverseObjects[0];   // 25.318 km away, 10 km up, sunlit
    city.Kind = KIND_CITY;
    city.Position = {0, 2949.6f, 0};
    city.BeaconBits = 0x02;                      // the four red lights only
    city.WorldMatrix = *D3DXMatrixRotationY(&a, 0.3f) * *D3DXMatrixTranslation(&b, 7, -4, 24);
    UniverseObject& near = UniverseObjects[1];   // 10.630 km away, lit 0.7 in the half shadow
    near.Kind = KIND_STATION;
    near.PolygonObject = POLYGON_STATION;
    near.Position = {2941.6f, -1000.0f, 0};
    near.Distance = 3339.6f;
    near.BeaconBits = 0x01;                      // all five
    near.WorldMatrix = *D3DXMatrixRotationX(&a, -0.2f) * *D3DXMatrixTranslation(&b, 3, 2, 10);
    UniverseObject& far = UniverseObjects[2];    // 424.26 km away
    far.Kind = KIND_STATION;
    far.PolygonObject = POLYGON_STATION;
    far.Position = {0, 3339.6f, 0};
    far.Distance = 3339.6f;
    far.WorldMatrix = *D3DXMatrixRotationZ(&a, 0.7f) * *D3DXMatrixTranslation(&b, 300, 0, 300);
    HomeObjectIndex = 3;                         // kind 0 here: only its spin angle is read
    UniverseObjects[3].AngleB = 0.35f;
    UniverseObjects[4].Kind = KIND_SURFACE_MESH;
    UniverseObjects[4].WorldMatrix = *D3DXMatrixRotationZ(&a, 0.25f) * *D3DXMatrixTranslation(&b, 0, 0, -5);
    UniverseObject& sky = UniverseObjects[5];
    sky.Kind = KIND_SKY_BOX;
    const float tilt = 0.4091f + 1.5707964f;
    D3DXMatrixRotationX(&sky.BaseMatrix, tilt);
    UniverseObjects[6].Kind = KIND_SUN;
    UniverseObjects[6].Position = {0, 3, 4};
    UniverseObjects[6].WorldMatrix = *D3DXMatrixScaling(&a, 2, 2, 2) * *D3DXMatrixTranslation(&b, 1, 2, 3);
    UniverseObjects[7].Kind = KIND_HORIZON_RING;
    UniverseObjects[8].Kind = KIND_CLOUDS;
    for (CloudPuff& puff : app_->CloudPuffs) puff = {{0, 0, 9000.0f}, 0, 1.0e9f, 0};
    app_->CloudPuffs[CLOUD_PUFF_COUNT - 1] = {{13, 20, 34}, 0.5f, 1.0e9f, 0};  // drawn at (10, 20, 30)

    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);

    // The city: fog on for it and all after; ambient raised by m = 1 - sqrt(10 / 63) = 0.601590.
    DeviceStates base = With(entry_, {{"FOGENABLE", TRUE}});
    const DeviceStates cityLight = With(base, {{"light0.ambient.r", 0.250318}, {"light0.ambient.g", 0.110159},
                                               {"light0.ambient.b", 0.180080}});
    const DeviceStates linear = With(cityLight, {{"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR},
                                                 {"0.MIPFILTER", D3DTEXF_POINT}});
    std::vector<Expected> want;
    // Cities draw the DEOIS model with the station texture.
    want.push_back({"city model", app_->StationTexture, Model(POLYGON_DEOIS), 32, D3DPT_TRIANGLELIST, 0, 2,
                    city.WorldMatrix, linear});
    // Nav lights: size 25.318 / 21.794495 = 1.161668, fade 1 - 25.318 / 380 = 0.933374, added.
    const DeviceStates cityLights = With(cityLight, {{"ALPHABLENDENABLE", TRUE}, {"SRCBLEND", D3DBLEND_SRCCOLOR},
                                                     {"DESTBLEND", D3DBLEND_ONE}, {"material.diffuse.r", 0},
                                                     {"material.emissive.r", 0.933374}});
    // BeaconBits 0x02 matches only the red lights' 0xff, so only the four red ones are drawn.
    for (const D3DXVECTOR3 at : {D3DXVECTOR3(-3, -3, -39), D3DXVECTOR3(-3, 3, -39), D3DXVECTOR3(3, -3, -39),
                                 D3DXVECTOR3(3, 3, -39)})
        want.push_back({"city light", nullptr, Model(POLYGON_LIGHT_SPHERE), 32, D3DPT_TRIANGLELIST, 0, 2,
                        Placed(1.161668f, at, city.WorldMatrix), cityLights});
    // After the city lights the blend is switched off again, but SRCBLEND and DESTBLEND stay
    // additive for the later rows.
    base = With(base, {{"SRCBLEND", D3DBLEND_SRCCOLOR}, {"DESTBLEND", D3DBLEND_ONE}});

    // The near station: diffuse 0.7 of the sun's, planet shine on.
    const DeviceStates shaded = With(base, {{"light0.diffuse.r", 0.63}, {"light0.diffuse.g", 0.665},
                                            {"light0.diffuse.b", 0.7}, {"light2.on", 1}});
    want.push_back({"station model", app_->StationTexture, Model(POLYGON_STATION), 32, D3DPT_TRIANGLELIST, 0, 2,
                    near.WorldMatrix,
                    With(shaded, {{"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR},
                                  {"0.MIPFILTER", D3DTEXF_POINT}})});
    // Size 0.2 sqrt(10.630) = 0.652078, fade 1 - 10.630 / 380 = 0.972026.
    const NavLight* lights = app_->PolygonObjects[POLYGON_STATION].NavLights;
    // Light 0 is white, so it lights all three channels; the red ones only light r.
    for (int k = 0; k < 5; ++k)
        want.push_back({"station light", nullptr, Model(POLYGON_LIGHT_SPHERE), 32, D3DPT_TRIANGLELIST, 0, 2,
                        Placed(0.652078f, lights[k].Position, near.WorldMatrix),
                        With(shaded, {{"ALPHABLENDENABLE", TRUE}, {"material.diffuse.r", 0},
                                      {"material.emissive.r", 0.972026}, {"material.emissive.g", k == 0 ? 0.972026 : 0},
                                      {"material.emissive.b", k == 0 ? 0.972026 : 0}})});
    // The far sphere is untextured and keeps planet shine on but sets no filters.
    want.push_back({"far station", nullptr, Model(POLYGON_LIGHT_SPHERE), 32, D3DPT_TRIANGLELIST, 0, 2,
                    Placed(40.62f, {0, 0, 0}, far.WorldMatrix), With(base, {{"light2.on", 1}})});

    // Surface mesh: the ring tint added smoothly in stage 1.
    const DeviceStates mesh = With(base, {{"TEXTUREFACTOR", 0x00123456}, {"1.COLORARG1", D3DTA_CURRENT},
                                          {"1.COLORARG2", D3DTA_TFACTOR}});
    want.push_back({"surface mesh", app_->SurfaceMeshTexture, Model(POLYGON_FAR_SPHERE), 32, D3DPT_TRIANGLELIST, 0,
                    2, UniverseObjects[4].WorldMatrix, With(mesh, {{"1.COLOROP", D3DTOP_ADDSMOOTH}})});

    // Sky box: RotationX(tilt) x RotationZ(-0.35), rows worked out by hand; the tint's
    // alpha blends it over the stars, filtered linearly.
    const float ca = std::cos(tilt), sa = std::sin(tilt), cb = std::cos(0.35f), sb = std::sin(0.35f);
    // Rows of RotationX(tilt) times RotationZ(-0.35), with no translation, so the sky box stays
    // centred on the eye.
    const D3DXMATRIX skyWorld = Rows({cb, -sb, 0}, {ca * sb, ca * cb, sa}, {-sa * sb, -sa * cb, ca}, {0, 0, 0});
    const DeviceStates skyStates =
        With(mesh, {{"TEXTUREFACTOR", 0x80112233}, {"0.COLOROP", D3DTOP_BLENDFACTORALPHA},
                    {"0.COLORARG1", D3DTA_TFACTOR}, {"0.COLORARG2", D3DTA_TEXTURE},
                    {"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR}});
    want.push_back({"sky walls", app_->WallTexture, app_->SkyWallBuffer, 32, D3DPT_TRIANGLESTRIP, 0, 8, skyWorld,
                    skyStates});
    want.push_back({"sky caps", app_->FloorTexture, app_->SkyCapBuffer, 32, D3DPT_TRIANGLELIST, 0, 4, skyWorld,
                    skyStates});
    // The sky box's texture factor is left set for the later rows.
    base = With(mesh, {{"TEXTUREFACTOR", 0x80112233}});

    // Sun: twice the texture times its tint, added.
    want.push_back({"sun", app_->SunTexture, app_->SunQuadBuffer, 32, D3DPT_TRIANGLESTRIP, 0, 2,
                    UniverseObjects[6].WorldMatrix,
                    With(base, {{"TEXTUREFACTOR", 0x00ABCDEF}, {"0.COLOROP", D3DTOP_MODULATE2X},
                                {"0.COLORARG2", D3DTA_TFACTOR}, {"0.MAGFILTER", D3DTEXF_LINEAR},
                                {"0.MINFILTER", D3DTEXF_LINEAR}, {"ALPHABLENDENABLE", TRUE},
                                {"SRCBLEND", D3DBLEND_ONE}, {"DESTBLEND", D3DBLEND_INVSRCCOLOR}})});
    // After the sun the factor, its blend and light 0's direction (0, 0.6, 0.8) stay.
    base = With(base, {{"TEXTUREFACTOR", 0x00ABCDEF}, {"SRCBLEND", D3DBLEND_ONE}, {"DESTBLEND", D3DBLEND_INVSRCCOLOR},
                       {"light0.direction.x", 0}, {"light0.direction.y", 0.6}, {"light0.direction.z", 0.8}});

    // Horizon ring: vertex colours alone, both faces, blended by alpha; placed at the
    // planet centre (-EyeOffset) in the horizon frame. The sun's texture is left on.
    D3DXMATRIX ringWorld = Atmosphere.HorizonFrame;
    ringWorld._41 = -3;
    ringWorld._42 = 0;
    ringWorld._43 = -4;
    // Stage 0 is disabled, so the texture left bound does not affect the ring; the stride is 16,
    // the size of the ring's vertex.
    want.push_back({"horizon ring", app_->SunTexture, app_->HorizonBuffer, 16, D3DPT_TRIANGLESTRIP, 0, 388, ringWorld,
                    With(base, {{"fvf", HORIZON_VERTEX_FVF}, {"LIGHTING", FALSE}, {"SRCBLEND", D3DBLEND_SRCALPHA},
                                {"DESTBLEND", D3DBLEND_INVSRCALPHA}, {"ALPHABLENDENABLE", TRUE},
                                {"0.COLOROP", D3DTOP_DISABLE}, {"CULLMODE", D3DCULL_NONE}})});
    base = With(base, {{"SRCBLEND", D3DBLEND_SRCALPHA}, {"DESTBLEND", D3DBLEND_INVSRCALPHA}});

    // Clouds: the puff rolled by 0.5 about its z axis, which stands along (0.6, 0, 0.8);
    // frame rows (0, -1, 0), (0.8, 0, -0.6), (0.6, 0, 0.8). Lit by the sky colour alone.
    const float cr = std::cos(0.5f), sr = std::sin(0.5f);
    const D3DXMATRIX puffWorld = Rows(D3DXVECTOR3(0, -1, 0) * cr + D3DXVECTOR3(0.8f, 0, -0.6f) * sr,
                                      D3DXVECTOR3(0, -1, 0) * -sr + D3DXVECTOR3(0.8f, 0, -0.6f) * cr,
                                      {0.6f, 0, 0.8f}, {10, 20, 30});
    // The cloud step sets the fog colour, start and end and the alpha compare, which stay
    // afterwards.
    base = With(base, {{"FOGCOLOR", 0x00405060}, {"FOGSTART", 3.5}, {"FOGEND", 77.0}, {"ALPHAFUNC", D3DCMP_GREATER}});
    want.push_back({"cloud puff", app_->CloudTexture, app_->CloudPuffBuffer, 32, D3DPT_TRIANGLELIST, 0, 6, puffWorld,
                    With(base, {{"light0.ambient.r", 0.3}, {"light0.ambient.g", 0.5}, {"light0.ambient.b", 0.7},
                                {"light0.diffuse.r", 0}, {"light0.diffuse.g", 0}, {"light0.diffuse.b", 0},
                                {"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR},
                                {"0.ALPHAOP", D3DTOP_SELECTARG1}, {"CULLMODE", D3DCULL_NONE},
                                {"ALPHABLENDENABLE", TRUE}, {"ALPHATESTENABLE", TRUE}})});
    ExpectDraws(want);
    // Afterwards every state is back but those the steps leave for the next ones.
    EXPECT_EQ(StateDifferences(ReadDeviceStates(device_), base), "");
    // The sky box's turned matrix is written back into the object.
    EXPECT_FLOAT_EQ(sky.WorldMatrix._12, -sb);  // the turned matrix is kept

    // The ring's strip is the one worked out from this frame's atmosphere.
    HorizonVertex ring[HORIZON_VERTICES];
    // The stored HorizonSunFactor equals the factor this frame's atmosphere gives.
    EXPECT_EQ(HorizonSunFactor, FillHorizonRing(Atmosphere, ring));
    const std::vector<DeviceCall> drawn = recorder_->Named("DrawPrimitive");
    ASSERT_EQ(drawn.size(), want.size());
    // Draw 16 is the ring: 1 city model, 4 city lights, 1 station, 5 station lights, 1 far sphere,
    // 1 mesh, 2 sky and 1 sun come before it.
    ASSERT_EQ(drawn[16].vertices.size(), sizeof ring);
    EXPECT_EQ(0, std::memcmp(drawn[16].vertices.data(), ring, sizeof ring));
}

// Fog off; a shadowed city, a high city, a tactical station and a shadowed far station, then the
// sky box, ring, sun and clouds in slot order.
TEST_F(ObjectDraws, ShadowedAndHighObjectsThenSkyBoxRingSunAndCloudsWithoutFog)
{
    FogEnabled = 0;
    AltitudeMSL = 10.0f;
    Atmosphere.FrameSunDirection = {0, 1, 0};
    Atmosphere.SkyBoxTint = 0x80112233;
    Atmosphere.SunAmbientStep = {0.2f, 0.1f, 0.05f};
    Atmosphere.SkyColor = {0.3f, 0.5f, 0.7f};
    Atmosphere.EyeOffset = {3, 0, 4};
    Vessels[0].Position = {-3, 0, -4};
    Atmosphere.FogColor = 0x00405060;
    Atmosphere.FogStart = 3.5f;
    Atmosphere.FogEnd = 77.0f;
    D3DXMATRIX a, b;
    UniverseObject& city = UniverseObjects[0];   // 406.2 km away: still its model; night side, 10 km up
    city.Kind = KIND_CITY;
    city.Position = {0, -2949.6f, 0};
    city.WorldMatrix = *D3DXMatrixRotationX(&a, 0.5f) * *D3DXMatrixTranslation(&b, 0, 406.2f, 0);
    UniverseObject& high = UniverseObjects[4];   // a second city 390 km away, sunlit 100 km up
    high.Kind = KIND_CITY;
    high.Position = {0, 3039.6f, 0};
    D3DXMatrixTranslation(&high.WorldMatrix, 0, 0, 390);
    UniverseObject& tactical = UniverseObjects[1];  // no model of its own: the tactical one
    tactical.Kind = KIND_STATION;
    tactical.PolygonObject = POLYGON_OBJECT_NONE;
    tactical.BeaconBits = 0xff;
    // The light factor is 0.005, so the diffuse is 0.9 x 0.005 = 0.0045.
    tactical.Position = {2934.65f, -1000.0f, 0};  // lit (2934.65 - 2939.6) x 0.1 + 0.5 = 0.005
    tactical.Distance = 3339.6f;
    D3DXMatrixTranslation(&tactical.WorldMatrix, 0, 0, 50);
    UniverseObject& far = UniverseObjects[2];    // 450 km away, in the planet's shadow
    far.Kind = KIND_STATION;
    far.PolygonObject = POLYGON_STATION;
    far.Position = {0, -3339.6f, 0};
    far.Distance = 3339.6f;
    D3DXMatrixTranslation(&far.WorldMatrix, 0, 0, 450);
    HomeObjectIndex = 3;
    UniverseObjects[5].Kind = KIND_SKY_BOX;
    D3DXMatrixIdentity(&UniverseObjects[5].BaseMatrix);
    // Out of the table's order: the ring after the sky box, then the sun, then the clouds.
    UniverseObjects[6].Kind = KIND_HORIZON_RING;
    UniverseObjects[7].Kind = KIND_SUN;
    UniverseObjects[7].Position = {0, 0, 5};
    D3DXMatrixTranslation(&UniverseObjects[7].WorldMatrix, 0, 0, 100);
    Atmosphere.SunDiscTint = 0x00ABCDEF;
    UniverseObjects[8].Kind = KIND_CLOUDS;
    for (CloudPuff& puff : app_->CloudPuffs) puff = {{0, 0, 9000.0f}, 0, 1.0e9f, 0};
    app_->CloudPuffs[CLOUD_PUFF_COUNT - 1] = {{13, 20, 34}, 0, 1.0e9f, 0};

    ASSERT_EQ(DrawUniverseObjects(*app_), S_OK);

    // A near city sets the nav lights' additive blend though none of its lights shows.
    const DeviceStates linear =
        With(entry_, {{"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR}, {"0.MIPFILTER", D3DTEXF_POINT}});
    // The city's nav-light step leaves the additive blend factors even though, with no beacon
    // bits, none of its lights is drawn.
    const DeviceStates added = With(entry_, {{"SRCBLEND", D3DBLEND_SRCCOLOR}, {"DESTBLEND", D3DBLEND_ONE}});
    // A station in the planet's shadow gets zero diffuse.
    const DeviceStates dark = With(added, {{"light0.diffuse.r", 0}, {"light0.diffuse.g", 0}, {"light0.diffuse.b", 0}});
    const DeviceStates skyStates =
        With(added, {{"TEXTUREFACTOR", 0x80112233}, {"0.COLOROP", D3DTOP_BLENDFACTORALPHA},
                     {"0.COLORARG1", D3DTA_TFACTOR}, {"0.COLORARG2", D3DTA_TEXTURE}, {"0.MAGFILTER", D3DTEXF_LINEAR},
                     {"0.MINFILTER", D3DTEXF_LINEAR}});
    // The ring after the sky box leaves the alpha blend factors.
    const DeviceStates ringed = With(added, {{"TEXTUREFACTOR", 0x80112233}, {"SRCBLEND", D3DBLEND_SRCALPHA},
                                             {"DESTBLEND", D3DBLEND_INVSRCALPHA}});
    // The sun after the ring leaves its factor and blend, and light 0 points along its position
    // (0, 0, 1).
    const DeviceStates sunned = With(ringed, {{"TEXTUREFACTOR", 0x00ABCDEF}, {"SRCBLEND", D3DBLEND_ONE},
                                              {"DESTBLEND", D3DBLEND_INVSRCCOLOR}, {"light0.direction.y", 0},
                                              {"light0.direction.z", 1}});
    // The clouds with fog left off, their blend set in full; the puff upright along (0.6, 0, 0.8).
    const DeviceStates after = With(sunned, {{"SRCBLEND", D3DBLEND_SRCALPHA}, {"DESTBLEND", D3DBLEND_INVSRCALPHA},
                                             {"ALPHAFUNC", D3DCMP_GREATER}});
    // Identity rows with the planet centre -EyeOffset as translation.
    const D3DXMATRIX ringWorld = Rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-3, 0, -4});
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ExpectDraws({
        {"dark city", app_->StationTexture, Model(POLYGON_DEOIS), 32, D3DPT_TRIANGLELIST, 0, 2, city.WorldMatrix,
         With(linear, {{"light0.diffuse.r", 0}, {"light0.diffuse.g", 0}, {"light0.diffuse.b", 0}})},
        {"tactical station", app_->TacticalTexture, Model(POLYGON_TACTICAL), 32, D3DPT_TRIANGLELIST, 0, 2,
         tactical.WorldMatrix,
         With(added, {{"light2.on", 1}, {"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR},
                      {"0.MIPFILTER", D3DTEXF_POINT}, {"light0.diffuse.r", 0.0045}, {"light0.diffuse.g", 0.00475},
                      {"light0.diffuse.b", 0.005}})},
        {"far station", nullptr, Model(POLYGON_LIGHT_SPHERE), 32, D3DPT_TRIANGLELIST, 0, 2,
         Placed(40.62f, {0, 0, 0}, far.WorldMatrix), dark},
        {"city above the air", app_->StationTexture, Model(POLYGON_DEOIS), 32, D3DPT_TRIANGLELIST, 0, 2,
         high.WorldMatrix,
         With(added, {{"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR}, {"0.MIPFILTER", D3DTEXF_POINT}})},
        {"sky walls", app_->WallTexture, app_->SkyWallBuffer, 32, D3DPT_TRIANGLESTRIP, 0, 8, identity, skyStates},
        {"sky caps", app_->FloorTexture, app_->SkyCapBuffer, 32, D3DPT_TRIANGLELIST, 0, 4, identity, skyStates},
        {"horizon ring", app_->FloorTexture, app_->HorizonBuffer, 16, D3DPT_TRIANGLESTRIP, 0, 388, ringWorld,
         With(ringed, {{"fvf", HORIZON_VERTEX_FVF}, {"LIGHTING", FALSE}, {"ALPHABLENDENABLE", TRUE},
                       {"0.COLOROP", D3DTOP_DISABLE}, {"CULLMODE", D3DCULL_NONE}})},
        {"sun", app_->SunTexture, app_->SunQuadBuffer, 32, D3DPT_TRIANGLESTRIP, 0, 2, UniverseObjects[7].WorldMatrix,
         With(ringed, {{"TEXTUREFACTOR", 0x00ABCDEF}, {"0.COLOROP", D3DTOP_MODULATE2X}, {"0.COLORARG2", D3DTA_TFACTOR},
                       {"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR}, {"ALPHABLENDENABLE", TRUE},
                       {"SRCBLEND", D3DBLEND_ONE}, {"DESTBLEND", D3DBLEND_INVSRCCOLOR}})},
        {"cloud puff", app_->CloudTexture, app_->CloudPuffBuffer, 32, D3DPT_TRIANGLELIST, 0, 6,
         Rows({0, -1, 0}, {0.8f, 0, -0.6f}, {0.6f, 0, 0.8f}, {10, 20, 30}),
         With(after, {{"light0.ambient.r", 0.3}, {"light0.ambient.g", 0.5}, {"light0.ambient.b", 0.7},
                      {"light0.diffuse.r", 0}, {"light0.diffuse.g", 0}, {"light0.diffuse.b", 0},
                      {"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR}, {"0.ALPHAOP", D3DTOP_SELECTARG1},
                      {"CULLMODE", D3DCULL_NONE}, {"ALPHABLENDENABLE", TRUE}, {"ALPHATESTENABLE", TRUE},
                      {"FOGCOLOR", 0x00405060}, {"FOGSTART", 3.5}, {"FOGEND", 77.0}})},
    });
    // With fog off the cloud step still leaves its fog parameters set.
    EXPECT_EQ(StateDifferences(ReadDeviceStates(device_),
                               With(after, {{"FOGCOLOR", 0x00405060}, {"FOGSTART", 3.5}, {"FOGEND", 77.0}})),
              "");
    // Planet shine for the sunlit station alone, switched off after it.
    std::vector<std::vector<DWORD>> switched;
    for (const DeviceCall& c : recorder_->Named("LightEnable")) switched.push_back(c.args);
    // Light 2 is only switched twice: on for the lit tactical station and off after it.
    EXPECT_EQ(switched, (std::vector<std::vector<DWORD>>{{2, TRUE}, {2, FALSE}}));
}

}  // namespace
