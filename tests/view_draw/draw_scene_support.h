/*
 * Shared helpers for the drawing-step tests: an optional PPM dump of test pixels, a by-name
 * reading of chosen device states with helpers to edit and compare such readings, a record of one
 * draw, and the SceneTest fixture. SceneTest wraps the fixture's device in a RecordingDevice,
 * hands that wrapper to a fresh CockpitApplication, and resets the global vessel, projectile and
 * frame values so each test starts from the same point. RecordDraws hooks the recorder's onCall so
 * that each DrawPrimitive captures the stream, stage textures, world matrix and ReadDeviceStates
 * from the real device at that moment. Buffers and textures made through SetModel and Texture are
 * kept in owned_ and released in TearDown, after the device has been unbound from them.
 */
#pragma once
// Shared pieces of the drawing-step tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Writes pixels (0x00RRGGBB, rows top-down) as a PPM image into the folder named
// by MERIDAX_SCREENSHOT_DIR, when it is set, for looking at what a test drew.
inline void SaveScreenshot(const std::string& name, const std::vector<std::uint32_t>& pixels, unsigned width,
                           unsigned height)
{
    // Nothing is written unless the environment variable is set. A pixel vector shorter than
    // width*height is also skipped, so the loop below never reads past its end.
    const char* dir = std::getenv("MERIDAX_SCREENSHOT_DIR");
    if (dir == nullptr || pixels.size() < static_cast<size_t>(width) * height) return;
    // The name is joined to the folder with a '/', so it must be a bare file name. If the file
    // cannot be opened, the call does nothing.
    std::FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
    if (f == nullptr) return;
    // P6 header: binary RGB, then width and height, then 255 as the largest channel value.
    std::fprintf(f, "P6\n%u %u\n255\n", width, height);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        // Each 0x00RRGGBB pixel is split by shifting, and the narrowing cast keeps only the low
        // byte of each shift. For example, 0x00102030 gives the bytes 0x10, 0x20, 0x30, and the
        // top byte is dropped.
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixels[i] >> 16),
                                      static_cast<unsigned char>(pixels[i] >> 8),
                                      static_cast<unsigned char>(pixels[i])};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

#include "platform/gfx/recording_device.h"
#include "tests/gfx_draw/draw_fixture.h"
#include "view/atmosphere.h"
#include "view/cockpit_app.h"
#include "view/state.h"

// The states the drawing steps set, read back from a device by name: render and
// stage states, the vertex format, light 0's colours and direction, whether light
// 2 is on, the material's diffuse and emissive colours. Fog distances as floats.
using DeviceStates = std::map<std::string, double>;

// Reads straight from the device. Each value starts at 0 (or zeroed structs), so a query that
// fails reads as 0 rather than as garbage.
inline DeviceStates ReadDeviceStates(IDirect3DDevice8* device)
{
    DeviceStates out;
    const std::pair<const char*, D3DRENDERSTATETYPE> render[] = {
        {"LIGHTING", D3DRS_LIGHTING}, {"CULLMODE", D3DRS_CULLMODE}, {"FOGENABLE", D3DRS_FOGENABLE},
        {"FOGCOLOR", D3DRS_FOGCOLOR}, {"FOGSTART", D3DRS_FOGSTART}, {"FOGEND", D3DRS_FOGEND},
        {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE}, {"SRCBLEND", D3DRS_SRCBLEND}, {"DESTBLEND", D3DRS_DESTBLEND},
        {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR}, {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE},
        {"ALPHAFUNC", D3DRS_ALPHAFUNC}, {"ALPHAREF", D3DRS_ALPHAREF}, {"STENCILENABLE", D3DRS_STENCILENABLE},
        {"STENCILFUNC", D3DRS_STENCILFUNC}, {"STENCILREF", D3DRS_STENCILREF}, {"STENCILPASS", D3DRS_STENCILPASS},
        {"ZFUNC", D3DRS_ZFUNC}, {"ZWRITEENABLE", D3DRS_ZWRITEENABLE}};
    for (const auto& [name, state] : render) {
        DWORD v = 0;
        device->GetRenderState(state, &v);
        float f;
        // Every render state comes back as a DWORD. FOGSTART and FOGEND hold float bits, so only
        // those two keep the float reading; all the others keep the integer.
        std::memcpy(&f, &v, sizeof f);
        const bool distance = state == D3DRS_FOGSTART || state == D3DRS_FOGEND;
        out[name] = distance ? static_cast<double>(f) : static_cast<double>(v);
    }
    const std::pair<const char*, D3DTEXTURESTAGESTATETYPE> stage[] = {
        {"COLOROP", D3DTSS_COLOROP}, {"COLORARG1", D3DTSS_COLORARG1}, {"COLORARG2", D3DTSS_COLORARG2},
        {"ALPHAOP", D3DTSS_ALPHAOP}, {"ALPHAARG1", D3DTSS_ALPHAARG1}, {"MAGFILTER", D3DTSS_MAGFILTER},
        {"MINFILTER", D3DTSS_MINFILTER}, {"MIPFILTER", D3DTSS_MIPFILTER}, {"TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX}};
    // Only stages 0 and 1 are read, keyed as "0.COLOROP", "1.COLOROP" and so on.
    for (DWORD s = 0; s < 2; ++s) {
        for (const auto& [name, state] : stage) {
            DWORD v = 0;
            device->GetTextureStageState(s, state, &v);
            out[std::to_string(s) + "." + name] = v;
        }
    }
    DWORD fvf = 0;
    // In Direct3D 8, GetVertexShader returns the FVF code when a fixed-function format is set, so
    // this records the vertex format.
    device->GetVertexShader(&fvf);
    out["fvf"] = fvf;
    D3DLIGHT8 sun{};
    device->GetLight(0, &sun);
    const float lightValues[] = {sun.Diffuse.r, sun.Diffuse.g,   sun.Diffuse.b,   sun.Diffuse.a,
                                 sun.Ambient.r, sun.Ambient.g,   sun.Ambient.b,   sun.Ambient.a,
                                 sun.Direction.x, sun.Direction.y, sun.Direction.z};
    const char* lightNames[] = {"light0.diffuse.r",   "light0.diffuse.g",   "light0.diffuse.b",  "light0.diffuse.a",
                                "light0.ambient.r",   "light0.ambient.g",   "light0.ambient.b",  "light0.ambient.a",
                                "light0.direction.x", "light0.direction.y", "light0.direction.z"};
    // The 11 values and 11 names are paired by index, so both arrays must keep the loop's count.
    for (int i = 0; i < 11; ++i) out[lightNames[i]] = lightValues[i];
    BOOL on = FALSE;
    // Light 2 is the only light whose enable is read; light 0's data is read but not whether it is
    // on.
    device->GetLightEnable(2, &on);
    out["light2.on"] = on ? 1 : 0;
    D3DMATERIAL8 m{};
    device->GetMaterial(&m);
    out["material.diffuse.r"] = m.Diffuse.r;
    // Of the material, only the red diffuse channel and the three emissive channels are kept.
    out["material.emissive.r"] = m.Emissive.r;
    out["material.emissive.g"] = m.Emissive.g;
    out["material.emissive.b"] = m.Emissive.b;
    return out;
}

// states with some of them replaced.
inline DeviceStates With(DeviceStates states, std::initializer_list<std::pair<const char*, double>> changes)
{
    // at() throws std::out_of_range for a name that is not already in states. A misspelt change
    // therefore fails the test instead of quietly adding a new key.
    for (const auto& [name, value] : changes) states.at(name) = value;
    return states;
}

// "name got ... want ..." for each state the two readings disagree on (floats
// within 1e-5).
inline std::string StateDifferences(const DeviceStates& got, const DeviceStates& want)
{
    std::string out;
    // Only keys in want are compared, and extra keys in got are ignored. A key missing from got is
    // printed as "none".
    for (const auto& [name, value] : want) {
        const auto it = got.find(name);
        // The negated <= also reports a NaN difference, which a plain "greater than 1e-5" test
        // would let pass.
        if (it == got.end() || !(std::fabs(it->second - value) <= 1e-5))
            out += name + " got " + (it == got.end() ? "none" : std::to_string(it->second)) + " want " +
                   std::to_string(value) + "; ";
    }
    return out;
}

// One draw as the device saw it.
struct DrawRecord {
    // Primitive type, start vertex and primitive count, in the order DrawPrimitive takes them.
    DWORD type = 0, start = 0, count = 0;
    // The reference GetStreamSource added is given back in RecordDraws, so this pointer is valid
    // only while its owner keeps the buffer.
    IDirect3DVertexBuffer8* stream = nullptr;
    UINT stride = 0;
    // Textures bound on stages 0 and 1 at the draw, also held without a reference.
    IDirect3DBaseTexture8* texture[2] = {};
    D3DXMATRIX world;
    DeviceStates states;
};

// The application object on a recording headless device, with the shared
// vessel and projectile tables back at their start values.
class SceneTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        // If the base fixture failed fatally there is no device to wrap, so the rest of the setup
        // is skipped.
        if (HasFatalFailure()) return;
        // The application draws through the recorder, while the fixture's own reads go to device_
        // directly and do not pass through the recorder.
        recorder_ = new RecordingDevice(device_);
        app_ = std::make_unique<CockpitApplication>();
        app_->Device = recorder_;
        // The vessel and projectile tables are globals that persist between tests. Each entry is
        // reset while its lock is held.
        for (VesselState& v : Vessels) {
            ScopedSection hold(v.Lock);
            v.Model = 0;
            v.Position = {0, 0, 0};
            v.Present = 0;
            v.HitRadius = VESSEL_HIT_RADIUS;
            v.BlinkBits = 0;
            v.Distance = 0.0f;
            D3DXMatrixIdentity(&v.WorldMatrix);
        }
        for (Projectile& p : Projectiles) {
            ScopedSection hold(p.Lock);
            p.Active = 0;
            p.Exploded = 0;
            p.FrameCounter = 0;
            p.Position = {0, 0, 0};
        }
        // Frame-wide globals read by the drawing steps are reset too, for the same reason.
        OwnVesselIndex = 0;
        FogEnabled = 0;
        ResourcesLoaded = 0;
        AltitudeMSL = -1.0f;
        RvrSetting = 2.0f;
        HorizonSunFactor = 0.0f;
        Atmosphere = AtmosphereFrame{};
        D3DXMatrixIdentity(&Atmosphere.HorizonFrame);
        WhiteMaterial = MakeWhiteMaterial();
    }
    // The order matters. Textures and the stream are unbound from device_ before the owned objects
    // are released. The application drops its device pointer before it is destroyed. The recorder
    // is released last, before the base fixture tears down the device.
    void TearDown() override
    {
        if (app_) {
            // All 8 texture stages are cleared, not only the stages the tests use.
            for (DWORD stage = 0; stage < 8; ++stage) device_->SetTexture(stage, nullptr);
            device_->SetStreamSource(0, nullptr, 0);
            for (IUnknown* r : owned_) r->Release();
            app_->Device = nullptr;
            app_.reset();
        }
        if (recorder_) recorder_->Release();
        DrawTest::TearDown();
    }
    // A polygon object from a triangle list; the buffer is released by the fixture.
    void SetModel(int index, const std::vector<ModelVertex>& vertices)
    {
        // ASSERT_EQ in a void helper returns only from this helper, so a caller that goes on
        // should check HasFatalFailure.
        IDirect3DVertexBuffer8* vb = nullptr;
        const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(ModelVertex));
        ASSERT_EQ(device_->CreateVertexBuffer(bytes, 0, MODEL_VERTEX_FVF, D3DPOOL_MANAGED, &vb), D3D_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, vertices.data(), bytes);
        vb->Unlock();
        owned_.push_back(vb);
        app_->PolygonObjects[index].VertexBuffer = vb;
        // Both counts are narrowed to int16_t. The triangle count is vertices/3, so 6 vertices
        // give 2 triangles, and a size that is not a multiple of 3 drops the remainder.
        app_->PolygonObjects[index].VertexCount = static_cast<std::int16_t>(vertices.size());
        app_->PolygonObjects[index].TriangleCount = static_cast<std::int16_t>(vertices.size() / 3);
    }
    // A one-colour A8R8G8B8 texture from the base fixture, kept in owned_ so it is released in
    // TearDown.
    IDirect3DTexture8* Texture(std::uint32_t argb)
    {
        IDirect3DTexture8* t = SolidTexture(D3DFMT_A8R8G8B8, argb);
        owned_.push_back(t);
        return t;
    }
    // Every DrawPrimitive from now on into out, with the state it drew under.
    void RecordDraws(std::vector<DrawRecord>* out)
    {
        // Replaces any earlier onCall hook. The callback captures out, so out must outlive the
        // recording or be unhooked before it goes.
        recorder_->onCall = [this, out](const DeviceCall& c) {
            // Only DrawPrimitive is recorded; DrawPrimitiveUP and other calls pass without a
            // record.
            if (c.name != "DrawPrimitive") return;
            DrawRecord d;
            d.type = c.args[0];
            d.start = c.args[1];
            d.count = c.args[2];
            device_->GetStreamSource(0, &d.stream, &d.stride);
            // GetStreamSource adds a reference. Releasing it at once keeps the counts balanced and
            // leaves a plain pointer for comparison.
            if (d.stream) d.stream->Release();
            d.texture[0] = StageTexture(0);
            d.texture[1] = StageTexture(1);
            device_->GetTransform(D3DTS_WORLD, &d.world);
            d.states = ReadDeviceStates(device_);
            out->push_back(std::move(d));
        };
    }
    // The texture set on stage 0 of the real device now.
    IDirect3DBaseTexture8* StageTexture(DWORD stage)
    {
        // Reads the given stage of device_ and gives back the added reference, so the result is
        // only good for comparing against known textures.
        IDirect3DBaseTexture8* t = nullptr;
        device_->GetTexture(stage, &t);
        if (t) t->Release();
        return t;
    }

    // Reference counted: created with new in SetUp and released, not deleted, in TearDown.
    RecordingDevice* recorder_ = nullptr;
    std::unique_ptr<CockpitApplication> app_;
    // Buffers and textures this fixture created; each is released once in TearDown.
    std::vector<IUnknown*> owned_;
};

// A square of side 2 in the z = 0 plane facing -z, as two triangles.
inline std::vector<ModelVertex> FacingSquare()
{
    const D3DXVECTOR3 n(0, 0, -1);
    // UVs run from 0,0 at the top-left corner (-1,1) to 1,1 at the bottom-right corner (1,-1). The
    // two triangles a-b-c and c-b-d share the edge c-b.
    const ModelVertex a{{-1, 1, 0}, n, 0, 0}, b{{1, 1, 0}, n, 1, 0}, c{{-1, -1, 0}, n, 0, 1},
        d{{1, -1, 0}, n, 1, 1};
    return {a, b, c, c, b, d};
}
