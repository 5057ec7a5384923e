// The planet step on a recording device: draw counts, the far and the terrain
// path, the patch cache across frames, the ground under the own vessel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/view_draw/draw_scene_support.h"
#include "platform/math/vector_values.h"
#include "view/planet.h"
#include "view/terrain.h"
#include "view/universe.h"

namespace {

constexpr float R = 2939.6f;

struct Drawn {
    DWORD start = 0, count = 0, stencil = 0, fvf = 0;
    DWORD op0 = 0, op1 = 0, arg11 = 0, arg12 = 0, coords1 = 0;
    IDirect3DVertexBuffer8* stream = nullptr;
};

class PlanetStep : public SceneTest {
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        if (HasFatalFailure()) return;
        // 4500 facets about 60 km across around points spread evenly over the sphere.
        app_->Planet.Sphere = new ModelVertex[PLANET_SPHERE_VERTICES]();
        for (int i = 0; i < PLANET_FACET_COUNT; ++i) {
            const float z = 1.0f - 2.0f * (i + 0.5f) / PLANET_FACET_COUNT;
            const float a = 2.3999632f * static_cast<float>(i);
            const float s = std::sqrt(1.0f - z * z);
            const D3DXVECTOR3 c(s * std::cos(a), s * std::sin(a), z);
            const D3DXVECTOR3 t1 = Unit(D3DXVECTOR3(-c.y, c.x, 0.0f) + D3DXVECTOR3(0.0f, 0.0f, 1e-3f));
            D3DXVECTOR3 t2;
            D3DXVec3Cross(&t2, &c, &t1);
            const D3DXVECTOR3 corner[3] = {c + t1 * 0.01f, c - t1 * 0.005f + t2 * 0.009f, c - t1 * 0.005f - t2 * 0.009f};
            for (int k = 0; k < 3; ++k) app_->Planet.Sphere[3 * i + k] = {Unit(corner[k]) * R, Unit(corner[k]), 0, 0};
            app_->Planet.Centroids[i] = c * R;
            app_->Planet.DrawOrder[i] = static_cast<std::int16_t>(i);
            app_->Planet.Level[i] = 1;
        }
        for (FacetData& f : app_->Facets) f = FacetData{};
        SetModel(POLYGON_PLANET_SPHERE, std::vector<ModelVertex>(PLANET_BUFFER_FACETS * 3));
        for (auto& b : app_->TerrainPatchBuffers) {
            ASSERT_EQ(device_->CreateVertexBuffer(TERRAIN_VERTICES * sizeof(TerrainVertex), 0, TERRAIN_VERTEX_FVF,
                                                  D3DPOOL_MANAGED, &b),
                      D3D_OK);
            owned_.push_back(b);
        }
        EmptyTerrainPatchCache();
        device_->SetVertexShader(MODEL_VERTEX_FVF);  // as the steps before leave it
        HomeObjectIndex = 0;
        UniverseObjects[0] = UniverseObject{};
        UniverseObjects[0].Kind = KIND_HOME_PLANET;
        D3DXMatrixIdentity(&UniverseObjects[0].CurrentMatrix);
        recorder_->onCall = [this](const DeviceCall& c) {
            if (c.name != "DrawPrimitive") return;
            ASSERT_EQ(c.args[0], static_cast<DWORD>(D3DPT_TRIANGLELIST));
            Drawn d;
            d.start = c.args[1];
            d.count = c.args[2];
            device_->GetVertexShader(&d.fvf);
            device_->GetRenderState(D3DRS_STENCILFUNC, &d.stencil);
            device_->GetTextureStageState(0, D3DTSS_COLOROP, &d.op0);
            device_->GetTextureStageState(1, D3DTSS_COLOROP, &d.op1);
            device_->GetTextureStageState(1, D3DTSS_COLORARG1, &d.arg11);
            device_->GetTextureStageState(1, D3DTSS_COLORARG2, &d.arg12);
            device_->GetTextureStageState(1, D3DTSS_TEXCOORDINDEX, &d.coords1);
            UINT stride = 0;
            device_->GetStreamSource(0, &d.stream, &stride);
            if (d.stream) d.stream->Release();
            draws_.push_back(d);
        };
    }
    void TearDown() override
    {
        EmptyTerrainPatchCache();
        SceneTest::TearDown();
    }
    // The own vessel above the model point m (the eye sees model point m, the frame
    // being mirrored through the vessel) at altitude a; one frame of the step.
    void Frame(const D3DXVECTOR3& m, float a)
    {
        const D3DXVECTOR3 p = -Unit(m) * (R + a);
        Vessels[0].Position = p;
        Atmosphere.EyeOffset = -p;
        AltitudeMSL = a;
        D3DXMatrixTranslation(&UniverseObjects[0].WorldMatrix, p.x, p.y, p.z);
        draws_.clear();
        ASSERT_EQ(DrawPlanet(*app_), S_OK);
    }
    D3DXVECTOR3 FacetCentre(int id) const
    {
        const float z = 1.0f - 2.0f * (id + 0.5f) / PLANET_FACET_COUNT;
        const float a = 2.3999632f * static_cast<float>(id);
        const float s = std::sqrt(1.0f - z * z);
        return D3DXVECTOR3(s * std::cos(a), s * std::sin(a), z);
    }
    DWORD State(D3DRENDERSTATETYPE s)
    {
        DWORD v = 0;
        device_->GetRenderState(s, &v);
        return v;
    }
    DWORD Stage(DWORD stage, D3DTEXTURESTAGESTATETYPE s)
    {
        DWORD v = 0;
        device_->GetTextureStageState(stage, s, &v);
        return v;
    }
    void ExpectExitState()
    {
        EXPECT_EQ(State(D3DRS_STENCILFUNC), static_cast<DWORD>(D3DCMP_ALWAYS));
        EXPECT_EQ(Stage(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
        EXPECT_EQ(Stage(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
        EXPECT_EQ(Stage(0, D3DTSS_MINFILTER), static_cast<DWORD>(D3DTEXF_POINT));
        EXPECT_EQ(Stage(0, D3DTSS_MIPFILTER), static_cast<DWORD>(D3DTEXF_NONE));
        DWORD shader = 0;
        device_->GetVertexShader(&shader);
        EXPECT_EQ(shader, MODEL_VERTEX_FVF);
        EXPECT_EQ(State(D3DRS_FOGENABLE), static_cast<DWORD>(FALSE));
    }
    std::vector<Drawn> draws_;
};

TEST_F(PlanetStep, DrawCountGrowsWithAltitude)
{
    EXPECT_EQ(PlanetDrawCount(0.0f), 9);
    EXPECT_EQ(PlanetDrawCount(630.0f), 549);    // atan(0.39597737) = 0.377034 rad: 540.06 + 9
    EXPECT_EQ(PlanetDrawCount(1.0e6f), 2250);   // 2247.7 + 9, held at 2250
    EXPECT_EQ(PlanetDrawCount(-630.0f), 549);
    EXPECT_EQ(PlanetDrawCount(NAN), 2250);  // no altitude: all the buffer holds
}

TEST_F(PlanetStep, FarPathOnlyAboveSixHundredThirtyKilometres)
{
    FogEnabled = 1;
    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    const D3DXVECTOR3 facet100 = app_->Planet.Sphere[300].Position;
    Frame(FacetCentre(100), 630.5f);
    ASSERT_EQ(draws_.size(), 1u);
    EXPECT_EQ(draws_[0].start, 0u);
    EXPECT_EQ(draws_[0].count, static_cast<DWORD>(PlanetDrawCount(630.5f)));
    EXPECT_EQ(draws_[0].stream, app_->PolygonObjects[POLYGON_PLANET_SPHERE].VertexBuffer);
    EXPECT_EQ(draws_[0].stencil, static_cast<DWORD>(D3DCMP_EQUAL));
    // The texture alone, then times the lit vertex colour.
    EXPECT_EQ(draws_[0].op0, static_cast<DWORD>(D3DTOP_SELECTARG1));
    EXPECT_EQ(draws_[0].op1, static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(draws_[0].arg11, D3DTA_DIFFUSE);
    EXPECT_EQ(draws_[0].arg12, D3DTA_CURRENT);
    ExpectExitState();
    EXPECT_EQ(NearestPatchSlot, -1);
    // The sphere buffer holds the nearer half of the sorted facets, nearest first.
    BYTE* data = nullptr;
    IDirect3DVertexBuffer8* sphere = app_->PolygonObjects[POLYGON_PLANET_SPHERE].VertexBuffer;
    ASSERT_EQ(sphere->Lock(0, 0, &data, 0), D3D_OK);
    std::vector<ModelVertex> copied(PLANET_BUFFER_FACETS * 3);
    std::memcpy(copied.data(), data, copied.size() * sizeof(ModelVertex));
    sphere->Unlock();
    EXPECT_EQ(app_->Planet.DrawOrder[0], 100);
    EXPECT_EQ(copied[0].Position, facet100);
    EXPECT_EQ(0, std::memcmp(copied.data(), app_->Planet.Sphere, copied.size() * sizeof(ModelVertex)));

    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    Frame(FacetCentre(100), 630.0f);
    ASSERT_EQ(draws_.size(), 33u);
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(draws_[k].count, 400u);
        EXPECT_EQ(draws_[k].fvf, TERRAIN_VERTEX_FVF);
        EXPECT_EQ(draws_[k].stream, app_->TerrainPatchBuffers[k]);
        EXPECT_EQ(draws_[k].op1, static_cast<DWORD>(D3DTOP_MODULATE2X));
        EXPECT_EQ(draws_[k].coords1, 1u);  // the detail from the second set
    }
    EXPECT_EQ(draws_[32].start, 96u);
    EXPECT_EQ(draws_[32].count, 549u - 32u);
    EXPECT_EQ(draws_[32].fvf, MODEL_VERTEX_FVF);
    ExpectExitState();
    // The nearest facet went first and into slot 0.
    EXPECT_EQ(app_->Planet.DrawOrder[0], 100);
    EXPECT_EQ(TerrainPatchIds[0], 100);
    EXPECT_EQ(NearestPatchSlot, 0);
}

TEST_F(PlanetStep, CachedNearPatchesIgnoreTheMaskAndPuffsScatterOnASlotChangeOnly)
{
    const D3DXVECTOR3 m = FacetCentre(2000);
    Frame(m, 0.0f);
    ASSERT_EQ(draws_.size(), 32u);  // n = 9: no sphere facets beside the patches
    for (const Drawn& d : draws_) EXPECT_EQ(d.stencil, static_cast<DWORD>(D3DCMP_EQUAL));  // all built now
    EXPECT_EQ(NearestPatchSlot, 0);
    const D3DXVECTOR3 c = app_->Planet.Centroids[0];
    const D3DXVECTOR3 gap = app_->CloudPuffs[0].Position - c;
    EXPECT_LT(D3DXVec3Length(&gap), 236.0f);  // scattered around the nearest facet
    // Seeded with the nearest facet's id.
    static CloudPuff seeded[CLOUD_PUFF_COUNT];
    ScatterCloudPuffsAround(c, app_->Planet.DrawOrder[0], seeded);
    EXPECT_EQ(app_->CloudPuffs[CLOUD_PUFF_COUNT - 1].Position, seeded[CLOUD_PUFF_COUNT - 1].Position);
    EXPECT_EQ(app_->CloudPuffs[CLOUD_PUFF_COUNT - 1].Roll, seeded[CLOUD_PUFF_COUNT - 1].Roll);
    app_->CloudPuffs[0].Variant = 99;

    Frame(m, 0.0f);
    ASSERT_EQ(draws_.size(), 32u);
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(draws_[k].stencil, static_cast<DWORD>(k < 9 ? D3DCMP_ALWAYS : D3DCMP_EQUAL)) << k;
    }
    EXPECT_EQ(app_->CloudPuffs[0].Variant, 99);  // same nearest slot: no new scatter
    // The ground measured under the vessel lies on the patch (at most a few metres in).
    EXPECT_NEAR(GroundRadius, R - 0.002f, 0.004f);
    // The slope only while landed: P1 - N x ground from the nearest triangle of the slot.
    TerrainSlopeVector = {7, 7, 7};
    Frame(m, 0.0f);
    EXPECT_EQ(TerrainSlopeVector, D3DXVECTOR3(7, 7, 7));
    Vessels[0].Landed = 1;
    Frame(m, 0.0f);
    Vessels[0].Landed = 0;
    const D3DXVECTOR3* t = app_->TerrainPositions[NearestPatchSlot];
    const D3DXVECTOR3 e1 = t[0] - t[1], e2 = t[0] - t[2];
    D3DXVECTOR3 n;
    D3DXVec3Cross(&n, &e1, &e2);
    const D3DXVECTOR3 slope = t[1] - Unit(n) * GroundRadius;
    EXPECT_NEAR(TerrainSlopeVector.x, slope.x, 1e-3f);
    EXPECT_NEAR(TerrainSlopeVector.y, slope.y, 1e-3f);
    EXPECT_NEAR(TerrainSlopeVector.z, slope.z, 1e-3f);

    // The second nearest facet becomes the nearest: its slot, already built.
    const int next = app_->Planet.DrawOrder[1];
    const std::int16_t nextSlot = [&] {
        for (std::int16_t s = 0; s < TERRAIN_PATCH_SLOTS; ++s)
            if (TerrainPatchIds[s] == next) return s;
        return std::int16_t{-1};
    }();
    Frame(FacetCentre(next), 0.0f);
    EXPECT_EQ(NearestPatchSlot, nextSlot);
    EXPECT_NE(nextSlot, 0);
    EXPECT_NE(app_->CloudPuffs[0].Variant, 99);
}

TEST_F(PlanetStep, FacetsSortedFromTheEyeTurnedBackIntoTheModelFrame)
{
    // The planet turned 1 rad about z: the eye above the turned facet 1234 sees
    // model facet 1234.
    D3DXMatrixRotationZ(&UniverseObjects[0].CurrentMatrix, 1.0f);
    D3DXVECTOR3 turned;
    const D3DXVECTOR3 m = FacetCentre(1234);
    D3DXVec3TransformNormal(&turned, &m, &UniverseObjects[0].CurrentMatrix);
    Frame(turned, 1000.0f);
    EXPECT_EQ(app_->Planet.DrawOrder[0], 1234);
}

TEST_F(PlanetStep, FacetOfLevelNineBuildsFlatFromTileZero)
{
    for (FacetData& f : app_->Facets) {
        std::memset(f.HeightA, 100, sizeof f.HeightA);
        std::memset(f.HeightB, 100, sizeof f.HeightB);
        std::memset(f.HeightC, 100, sizeof f.HeightC);
        std::memset(f.TileType, 1, sizeof f.TileType);
    }
    for (auto& level : app_->Planet.Level) level = 9;
    Frame(FacetCentre(321), 0.0f);
    ASSERT_EQ(NearestPatchSlot, 0);
    BYTE* data = nullptr;
    ASSERT_EQ(app_->TerrainPatchBuffers[0]->Lock(0, 0, &data, 0), D3D_OK);
    std::vector<TerrainVertex> v(TERRAIN_VERTICES);
    std::memcpy(v.data(), data, TERRAIN_VERTICES * sizeof(TerrainVertex));
    app_->TerrainPatchBuffers[0]->Unlock();
    for (int i = 0; i < TERRAIN_VERTICES; ++i) {
        EXPECT_NEAR(D3DXVec3Length(&app_->TerrainPositions[0][i]), R, 2.5e-4f);
        EXPECT_NEAR(D3DXVec3Length(&v[i].Position), R, 2.5e-4f);
    }
    EXPECT_FLOAT_EQ(v[0].U1, 517.0f / 2048.0f);
    EXPECT_FLOAT_EQ(v[1].V1, 843.0f / 2048.0f);
    EXPECT_FLOAT_EQ(v[1199].U1, 516.0f / 2048.0f);

    // Facet 0 of level 2 takes facet file 2's tiles, the next facet of level 0 file 0's.
    EmptyTerrainPatchCache();
    for (auto& level : app_->Planet.Level) level = 0;
    app_->Planet.Level[0] = 2;
    std::memset(app_->Facets[2].TileType, 3, sizeof app_->Facets[2].TileType);
    std::memset(app_->Facets[0].TileType, 4, sizeof app_->Facets[0].TileType);
    Frame(FacetCentre(0), 0.0f);
    ASSERT_EQ(app_->Planet.DrawOrder[0], 0);
    for (int slot = 0; slot < 2; ++slot) {
        ASSERT_EQ(app_->TerrainPatchBuffers[slot]->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(v.data(), data, TERRAIN_VERTICES * sizeof(TerrainVertex));
        app_->TerrainPatchBuffers[slot]->Unlock();
        EXPECT_FLOAT_EQ(v[0].U1, (slot == 0 ? 1535.5f : 2047.5f) / 2048.0f) << slot;
    }
}

TEST_F(PlanetStep, EveryDrawOfBothPathsWithItsTexturesStreamAndStates)
{
    app_->BackBufferDesc.Width = kSize;
    app_->BackBufferDesc.Height = kSize;
    ASSERT_EQ(app_->PrepareDeviceObjects(), S_OK);
    app_->PlanetTexture = Texture(0xFF102030);
    app_->TerrainDetailTexture = Texture(0xFF405060);
    // As the horizon disc leaves it, with fog on; stage 1 keeps nothing the step relies on.
    FogEnabled = 1;
    device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device_->SetRenderState(D3DRS_STENCILREF, 1);
    device_->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    device_->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    const DeviceStates entry = ReadDeviceStates(device_);
    std::vector<DrawRecord> seen;
    RecordDraws(&seen);
    IDirect3DVertexBuffer8* sphere = app_->PolygonObjects[POLYGON_PLANET_SPHERE].VertexBuffer;
    auto expectDraw = [&](const DrawRecord& d, IDirect3DVertexBuffer8* stream, UINT stride, UINT start, UINT count,
                          const DeviceStates& states) {
        EXPECT_EQ(d.type, static_cast<DWORD>(D3DPT_TRIANGLELIST));
        EXPECT_EQ(d.stream, stream);
        EXPECT_EQ(d.stride, stride);
        EXPECT_EQ(d.start, start);
        EXPECT_EQ(d.count, count);
        EXPECT_EQ(d.texture[0], app_->PlanetTexture);
        // Placed by the planet's world matrix: here the move to the planet centre.
        const D3DXVECTOR3 centre = Vessels[0].Position;
        const D3DXMATRIX world(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, centre.x, centre.y, centre.z, 1);
        EXPECT_EQ(d.world, world);
        EXPECT_EQ(StateDifferences(d.states, states), "");
    };

    // Far: the texture alone, times the lit colour in stage 1, inside the disc.
    Frame(FacetCentre(100), 630.5f);
    ASSERT_EQ(seen.size(), 1u);
    expectDraw(seen[0], sphere, 32, 0, 549,
               With(entry, {{"STENCILFUNC", D3DCMP_EQUAL}, {"0.MIPFILTER", D3DTEXF_POINT},
                            {"0.MINFILTER", D3DTEXF_LINEAR}, {"0.COLOROP", D3DTOP_SELECTARG1},
                            {"1.COLOROP", D3DTOP_MODULATE}, {"1.COLORARG1", D3DTA_DIFFUSE},
                            {"1.COLORARG2", D3DTA_CURRENT}}));
    EXPECT_EQ(StateDifferences(ReadDeviceStates(device_),
                               With(entry, {{"1.COLORARG1", D3DTA_DIFFUSE}, {"1.COLORARG2", D3DTA_CURRENT},
                                            {"FOGENABLE", FALSE}})),
              "");

    // Terrain, two frames: patches from their slots with the detail texture from the
    // second coordinate set, then the sphere beyond the 32 patched facets.
    const DeviceStates terrain =
        With(entry, {{"fvf", TERRAIN_VERTEX_FVF}, {"0.MAGFILTER", D3DTEXF_LINEAR}, {"0.MINFILTER", D3DTEXF_LINEAR},
                     {"0.MIPFILTER", D3DTEXF_POINT}, {"1.MAGFILTER", D3DTEXF_LINEAR}, {"1.MINFILTER", D3DTEXF_LINEAR},
                     {"1.MIPFILTER", D3DTEXF_POINT}, {"1.COLOROP", D3DTOP_MODULATE2X}, {"1.COLORARG1", D3DTA_CURRENT},
                     {"1.COLORARG2", D3DTA_TEXTURE}, {"1.TEXCOORDINDEX", 1}, {"STENCILFUNC", D3DCMP_EQUAL}});
    const DeviceStates left = With(terrain, {{"fvf", MODEL_VERTEX_FVF}, {"0.MAGFILTER", D3DTEXF_POINT},
                                             {"0.MINFILTER", D3DTEXF_POINT}, {"0.MIPFILTER", D3DTEXF_NONE},
                                             {"1.COLOROP", D3DTOP_DISABLE}, {"STENCILFUNC", D3DCMP_ALWAYS},
                                             {"FOGENABLE", FALSE}});
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
        seen.clear();
        Frame(FacetCentre(100), 630.0f);
        ASSERT_EQ(seen.size(), 33u);
        for (int k = 0; k < 32; ++k) {
            SCOPED_TRACE(k);
            // Cached patches of the nine nearest facets ignore the disc.
            const bool unmasked = frame == 1 && k < 9;
            expectDraw(seen[k], app_->TerrainPatchBuffers[k], 40, 0, 400,
                       With(terrain, {{"STENCILFUNC", unmasked ? D3DCMP_ALWAYS : D3DCMP_EQUAL}}));
            EXPECT_EQ(seen[k].texture[1], app_->TerrainDetailTexture);
        }
        expectDraw(seen[32], sphere, 32, 96, 549 - 32,
                   With(terrain, {{"fvf", MODEL_VERTEX_FVF}, {"1.COLOROP", D3DTOP_DISABLE}}));
        EXPECT_EQ(seen[32].texture[1], app_->TerrainDetailTexture);  // left bound, its stage off
        EXPECT_EQ(StateDifferences(ReadDeviceStates(device_), left), "");
    }
    // At 10 km n = 18, and at 26.1 km n = 32 (23.496 + 9): the patches alone.
    for (float altitude : {10.0f, 26.1f}) {
        ASSERT_EQ(PlanetDrawCount(altitude), altitude < 20.0f ? 18 : 32);
        seen.clear();
        Frame(FacetCentre(100), altitude);
        EXPECT_EQ(seen.size(), 32u) << altitude;
    }
}

// A patch is built from its own sorted triangle into its own slot; a triangle or
// slot outside the tables builds nothing, and an entry past the facet files is flat.
TEST_F(PlanetStep, PatchFromItsOwnTriangleIntoItsOwnSlotAndNothingOutsideTheTables)
{
    for (FacetData& f : app_->Facets) {
        std::memset(f.HeightA, 100, sizeof f.HeightA);
        std::memset(f.HeightB, 100, sizeof f.HeightB);
        std::memset(f.HeightC, 100, sizeof f.HeightC);
    }
    const D3DXVECTOR3 unset(7, 7, 7);
    for (auto& slot : app_->TerrainPositions)
        for (D3DXVECTOR3& p : slot) p = unset;
    BuildTerrainPatch(*app_, 5, 3, -1);
    // Triangle 5 is facet 5 here: the flat patch lies on the sphere within its
    // corners, at most 0.0104 R from its centre; other facets are some 0.05 R away.
    for (int i = 0; i < TERRAIN_VERTICES; ++i) {
        const D3DXVECTOR3 gap = app_->TerrainPositions[3][i] - app_->Planet.Centroids[5];
        ASSERT_LT(D3DXVec3Length(&gap), 0.011f * R) << i;
        ASSERT_NEAR(D3DXVec3Length(&app_->TerrainPositions[3][i]), R, 2.5e-4f) << i;
    }
    EXPECT_EQ(app_->TerrainPositions[2][TERRAIN_VERTICES - 1], unset);
    EXPECT_EQ(app_->TerrainPositions[4][0], unset);
    BYTE* data = nullptr;
    ASSERT_EQ(app_->TerrainPatchBuffers[3]->Lock(0, 0, &data, 0), D3D_OK);
    std::vector<TerrainVertex> v(TERRAIN_VERTICES);
    std::memcpy(v.data(), data, TERRAIN_VERTICES * sizeof(TerrainVertex));
    app_->TerrainPatchBuffers[3]->Unlock();
    for (int i = 0; i < TERRAIN_VERTICES; ++i) ASSERT_EQ(v[i].Position, app_->TerrainPositions[3][i]) << i;

    // Entry 9 (there are nine files, 0..8) is no file: the same flat patch as -1.
    BuildTerrainPatch(*app_, 5, 4, FACET_FILE_COUNT);
    EXPECT_EQ(0, std::memcmp(app_->TerrainPositions[4], app_->TerrainPositions[3], sizeof app_->TerrainPositions[3]));
    BuildTerrainPatch(*app_, 5, 5, FACET_FILE_COUNT - 1);  // the last file's heights lift it
    float highest = 0.0f;
    for (const D3DXVECTOR3& p : app_->TerrainPositions[5]) highest = std::max(highest, D3DXVec3Length(&p));
    EXPECT_GT(highest, R + 0.001f);  // 100 x 0.04921259 / 2939.6 = 0.0016741 above the flat patch

    // Nothing is built, not even into the flat entry's scratch normals.
    const std::vector<D3DXVECTOR3> normals(FlatFacetEntry().FaceNormals,
                                           FlatFacetEntry().FaceNormals + TERRAIN_TRIANGLES);
    for (const auto& [k, slot] : {std::pair{-1, 0}, std::pair{PLANET_FACET_COUNT, 0}, std::pair{0, -1},
                                  std::pair{0, TERRAIN_PATCH_SLOTS}}) {
        BuildTerrainPatch(*app_, static_cast<std::int16_t>(k), static_cast<std::int16_t>(slot), -1);
        EXPECT_EQ(app_->TerrainPositions[0][0], unset) << k << " " << slot;
        EXPECT_EQ(app_->TerrainPositions[TERRAIN_PATCH_SLOTS - 1][TERRAIN_VERTICES - 1], unset) << k << " " << slot;
        EXPECT_TRUE(std::equal(normals.begin(), normals.end(), FlatFacetEntry().FaceNormals)) << k << " " << slot;
    }
}

// The ground is measured for the own vessel over a cached nearest patch only.
TEST_F(PlanetStep, GroundMeasuredOnlyForTheOwnVesselOverACachedNearestPatch)
{
    const D3DXVECTOR3 m = FacetCentre(2000);
    Frame(m, 0.0f);  // builds the patches: no slot was cached before it
    ASSERT_EQ(NearestPatchSlot, 0);
    GroundRadius = 1234.0f;
    OwnVesselIndex = VESSEL_NONE;
    Frame(m, 0.0f);
    EXPECT_EQ(GroundRadius, 1234.0f);
    OwnVesselIndex = 0;
    Frame(m, 0.0f);
    EXPECT_NEAR(GroundRadius, R - 0.002f, 0.004f);

    GroundRadius = 1234.0f;
    for (std::int16_t slot : {std::int16_t{-1}, static_cast<std::int16_t>(TERRAIN_PATCH_SLOTS)}) {
        NearestPatchSlot = slot;
        Frame(m, 700.0f);  // the far path keeps the slot as it is
        EXPECT_EQ(GroundRadius, 1234.0f) << slot;
        EXPECT_EQ(NearestPatchSlot, slot);
    }
    EmptyTerrainPatchCache();
}

TEST_F(PlanetStep, DeviceObjectsFreedEmptyTheCache)
{
    Frame(FacetCentre(7), 0.0f);
    ASSERT_EQ(NearestPatchSlot, 0);
    // The fixture releases the buffers it made.
    for (auto& b : app_->TerrainPatchBuffers) b = nullptr;
    for (PolygonObject& o : app_->PolygonObjects) o.VertexBuffer = nullptr;
    app_->Device = nullptr;
    EXPECT_EQ(app_->FreeDeviceObjects(), S_OK);
    app_->Device = recorder_;
    for (std::int16_t id : TerrainPatchIds) EXPECT_EQ(id, -1);
    EXPECT_EQ(NearestPatchSlot, -1);
}

TEST_F(PlanetStep, GroundFromTheNearestTriangleSlopeOnlyWhileLanded)
{
    // The slot's triangles in the plane z = -R of the model frame, the one under the
    // vessel last; the vessel at (0, 0, R + 0.5) sees model point (0, 0, -R - 0.5).
    static D3DXVECTOR3 p[TERRAIN_VERTICES];
    for (int t = 0; t < TERRAIN_TRIANGLES; ++t) {
        const float x = 50.0f + 3.0f * t;
        p[3 * t] = {x, 1, -R};
        p[3 * t + 1] = {x - 1, -1, -R};
        p[3 * t + 2] = {x + 1, -1, -R};
    }
    p[1197] = {0, 1, -R};
    p[1198] = {-1, -1, -R};
    p[1199] = {1, -1, -R};
    const D3DXVECTOR3 own(0, 0, R + 0.5f);
    D3DXMATRIX world, current;
    D3DXMatrixTranslation(&world, own.x, own.y, own.z);
    D3DXMatrixIdentity(&current);
    float ground = -1.0f;
    D3DXVECTOR3 slope(7, 7, 7);
    MeasureGround(p, world, current, own, false, &ground, &slope);
    EXPECT_NEAR(ground, R, 1e-3f);
    EXPECT_EQ(slope, D3DXVECTOR3(7, 7, 7));  // not landed: kept
    EXPECT_EQ(p[0], D3DXVECTOR3(0, 1, -R));  // the nearest triangle sorted first
    EXPECT_EQ(p[3], D3DXVECTOR3(50, 1, -R));

    // Landed: P1 - normalise((P0 - P1) x (P0 - P2)) x ground = (-1, -1, -R) - (0, 0, R).
    MeasureGround(p, world, current, own, true, &ground, &slope);
    EXPECT_NEAR(slope.x, -1.0f, 1e-4f);
    EXPECT_NEAR(slope.y, -1.0f, 1e-4f);
    EXPECT_NEAR(slope.z, -2.0f * R, 1e-2f);

    // A line parallel to the plane meets it nowhere: the point stays the origin.
    MeasureGround(p, world, current, D3DXVECTOR3(R + 0.5f, 0, 0), true, &ground, &slope);
    EXPECT_EQ(ground, 0.0f);
}

TEST_F(PlanetStep, GroundTrianglesSortedByTheirOwnCentresSeenFromTheVessel)
{
    // Triangles of unequal shape scattered over a cap: each sorts by the distance of
    // its own three vertices' centre, projected onto the sphere and placed.
    static D3DXVECTOR3 p[TERRAIN_VERTICES];
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(-400.0f, 400.0f), corner(-6.0f, 6.0f);
    for (int t = 0; t < TERRAIN_TRIANGLES; ++t) {
        const D3DXVECTOR3 c = Unit(D3DXVECTOR3(spread(random), spread(random), -R)) * R;
        for (int k = 0; k < 3; ++k)
            p[3 * t + k] = c + D3DXVECTOR3(corner(random), corner(random), corner(random));
    }
    D3DXMATRIX world, current;
    D3DXMatrixTranslation(&world, 30.0f, -20.0f, R + 0.5f);
    D3DXMatrixIdentity(&current);
    float ground = 0.0f;
    D3DXVECTOR3 slope;
    MeasureGround(p, world, current, D3DXVECTOR3(0, 0, R + 0.5f), false, &ground, &slope);

    auto placedDistance = [&](int t) {
        double c[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            c[0] += p[3 * t + k].x;
            c[1] += p[3 * t + k].y;
            c[2] += p[3 * t + k].z;
        }
        const double n = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        const double x = c[0] / n * R + 30.0, y = c[1] / n * R - 20.0, z = c[2] / n * R + R + 0.5;
        return x * x + y * y + z * z;
    };
    for (int t = 0; t + 1 < TERRAIN_TRIANGLES; ++t)
        ASSERT_LE(placedDistance(t), placedDistance(t + 1) * (1.0 + 1e-5)) << "triangle " << t;
}

TEST_F(PlanetStep, StableOrderEqualsALiteralBubbleSort)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 40);  // many ties
    float keys[300];
    for (float& k : keys) k = static_cast<float>(value(random));
    int bubble[300];
    float sorted[300];
    for (int i = 0; i < 300; ++i) {
        bubble[i] = i;
        sorted[i] = keys[i];
    }
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < 300; ++i) {
            if (sorted[i] > sorted[i + 1]) {
                std::swap(sorted[i], sorted[i + 1]);
                std::swap(bubble[i], bubble[i + 1]);
                swapped = true;
            }
        }
    }
    int order[300];
    ASSERT_TRUE(StableAscendingOrder(keys, 300, order));
    for (int i = 0; i < 300; ++i) EXPECT_EQ(order[i], bubble[i]) << i;
    keys[17] = NAN;
    EXPECT_FALSE(StableAscendingOrder(keys, 300, order));
}


TEST_F(PlanetStep, CachedNearPatchShowsOutsideTheDiscAndGreyDetailKeepsTheBaseColour)
{
    recorder_->onCall = nullptr;
    app_->BackBufferDesc.Width = kSize;
    app_->BackBufferDesc.Height = kSize;
    FieldOfView = 1.2f;
    ViewOffset = 0.0f;
    ASSERT_EQ(app_->PrepareDeviceObjects(), S_OK);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);     // diffuse white
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_STENCILREF, 1);       // as the horizon disc leaves it
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    app_->PlanetTexture = Texture(0xFFC86432);          // (200, 100, 50)
    app_->TerrainDetailTexture = Texture(0xFF808080);   // neutral grey: 2 x 128/255 = 1.0039
    // Looking straight down from 1 km; no disc drawn, so the stencil holds 0 everywhere.
    const D3DXVECTOR3 m = FacetCentre(1234), eye(0, 0, 0);
    const D3DXVECTOR3 down = -m, side = Unit(D3DXVECTOR3(-m.y, m.x, 0));
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &down, &side);
    device_->SetTransform(D3DTS_VIEW, &view);

    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x00FF00, 1.0f, 0);
    Frame(m, 1.0f);  // every patch built now: drawn under the mask, so nothing shows
    EXPECT_EQ(Pixel(32, 32), 0x00FF00u);

    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x00FF00, 1.0f, 0);
    Frame(m, 1.0f);  // cached: the nine nearest ignore the mask
    SaveScreenshot("patch-outside-disc.ppm", Pixels(), kSize, kSize);
    EXPECT_RGB_NEAR(Pixel(32, 32), 200, 100, 50, 2);
    EXPECT_RGB_NEAR(Pixel(5, 58), 200, 100, 50, 2);
}

}  // namespace
