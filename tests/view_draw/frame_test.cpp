// A whole frame of DrawScene on a recording device: each drawing step sets the
// states it draws with and restores what it changed, except the states it hands
// on; and the steps come in their order, none left out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/view_draw/draw_scene_support.h"
#include "view/draw_objects.h"
#include "view/draw_vessels.h"
#include "view/hud.h"
#include "view/planet.h"
#include "view/terrain.h"
#include "view/universe.h"

namespace {

// R is added to every altitude in Place, and objects are positioned around it: planet centroids at
// (0,-R,0), terrain positions at (0,R,1).
constexpr float R = 2939.6f;
// Read compares only stages 0..3 and lights 0..3. A change to a higher stage or light goes unseen
// by these tests.
constexpr int TRACKED_STAGES = 4;
constexpr DWORD TRACKED_LIGHTS = 4;

// ---- Device state as names and bytes -------------------------------------

std::string RenderName(DWORD s)
{
    // Known states get a readable name. Any other index falls back to its number ("RS " followed
    // by the digits), so every render state still gets its own key.
    static const std::map<DWORD, const char*> names = {
        {D3DRS_ZENABLE, "ZENABLE"},         {D3DRS_ZWRITEENABLE, "ZWRITEENABLE"},
        {D3DRS_ALPHATESTENABLE, "ALPHATESTENABLE"}, {D3DRS_SRCBLEND, "SRCBLEND"},
        {D3DRS_DESTBLEND, "DESTBLEND"},     {D3DRS_CULLMODE, "CULLMODE"},
        {D3DRS_ZFUNC, "ZFUNC"},             {D3DRS_ALPHAREF, "ALPHAREF"},
        {D3DRS_ALPHAFUNC, "ALPHAFUNC"},     {D3DRS_ALPHABLENDENABLE, "ALPHABLENDENABLE"},
        {D3DRS_FOGENABLE, "FOGENABLE"},     {D3DRS_FOGCOLOR, "FOGCOLOR"},
        {D3DRS_FOGSTART, "FOGSTART"},       {D3DRS_FOGEND, "FOGEND"},
        {D3DRS_STENCILENABLE, "STENCILENABLE"}, {D3DRS_STENCILPASS, "STENCILPASS"},
        {D3DRS_STENCILFUNC, "STENCILFUNC"}, {D3DRS_STENCILREF, "STENCILREF"},
        {D3DRS_TEXTUREFACTOR, "TEXTUREFACTOR"}, {D3DRS_LIGHTING, "LIGHTING"},
    };
    const auto it = names.find(s);
    return "RS " + (it != names.end() ? std::string(it->second) : std::to_string(s));
}

// Keys look like "TS1 COLOROP"; the stage number keeps the same state on different stages apart.
std::string StageName(DWORD stage, DWORD s)
{
    static const std::map<DWORD, const char*> names = {
        {D3DTSS_COLOROP, "COLOROP"},     {D3DTSS_COLORARG0, "COLORARG0"},  {D3DTSS_COLORARG1, "COLORARG1"},
        {D3DTSS_COLORARG2, "COLORARG2"}, {D3DTSS_ALPHAOP, "ALPHAOP"},      {D3DTSS_ALPHAARG1, "ALPHAARG1"},
        {D3DTSS_ALPHAARG2, "ALPHAARG2"}, {D3DTSS_TEXCOORDINDEX, "TEXCOORDINDEX"},
        {D3DTSS_MAGFILTER, "MAGFILTER"}, {D3DTSS_MINFILTER, "MINFILTER"}, {D3DTSS_MIPFILTER, "MIPFILTER"},
    };
    const auto it = names.find(s);
    return "TS" + std::to_string(stage) + " " + (it != names.end() ? std::string(it->second) : std::to_string(s));
}

// Keys for stage textures, light data and light enables, one key per index.
std::string TexName(DWORD stage) { return "TEX" + std::to_string(stage); }
std::string LightName(DWORD i) { return "LIGHT" + std::to_string(i); }
std::string OnName(DWORD i) { return "LIGHTON" + std::to_string(i); }
const std::string MATERIAL = "MATERIAL";
const std::string FVF = "FVF";

// The raw bytes of a value as a string, so a snapshot can compare values of any type with ==. For
// a texture pointer this compares which texture is bound.
template <class T>
std::string Bytes(const T& v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

using Snapshot = std::map<std::string, std::string>;

// Every render state, the states and textures of stages 0..3, lights 0..3 with
// their enables, the material and the vertex format, read from the real device.
Snapshot Read(IDirect3DDevice8* d)
{
    // A failed query leaves out the render or stage state's key, or records "unset" for a light.
    // Such a state then compares only by absence or by that text.
    Snapshot s;
    // Every index below kRenderStateCount is tried, and those the device rejects are skipped.
    for (DWORD rs = 0; rs < static_cast<DWORD>(kRenderStateCount); ++rs) {
        DWORD v = 0;
        if (SUCCEEDED(d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(rs), &v))) s[RenderName(rs)] = Bytes(v);
    }
    for (DWORD stage = 0; stage < TRACKED_STAGES; ++stage) {
        // Stage states are read from index 1 up; index 0 is not queried.
        for (DWORD ts = 1; ts < static_cast<DWORD>(kTextureStageStateCount); ++ts) {
            DWORD v = 0;
            if (SUCCEEDED(d->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(ts), &v)))
                s[StageName(stage, ts)] = Bytes(v);
        }
        IDirect3DBaseTexture8* t = nullptr;
        d->GetTexture(stage, &t);
        if (t) t->Release();
        // Stored by address after the added reference is given back.
        s[TexName(stage)] = Bytes(t);
    }
    for (DWORD i = 0; i < TRACKED_LIGHTS; ++i) {
        D3DLIGHT8 l{};
        s[LightName(i)] = SUCCEEDED(d->GetLight(i, &l)) ? Bytes(l) : "unset";
        BOOL on = FALSE;
        d->GetLightEnable(i, &on);
        s[OnName(i)] = Bytes(static_cast<DWORD>(on ? 1 : 0));
    }
    D3DMATERIAL8 m{};
    d->GetMaterial(&m);
    s[MATERIAL] = Bytes(m);
    DWORD fvf = 0;
    d->GetVertexShader(&fvf);
    s[FVF] = Bytes(fvf);
    return s;
}

// Returns the keys in `to` that are missing from `from` or hold other bytes. Keys found only in
// `from` are not reported.
std::set<std::string> Changed(const Snapshot& from, const Snapshot& to)
{
    std::set<std::string> out;
    for (const auto& [key, value] : to) {
        const auto it = from.find(key);
        if (it == from.end() || it->second != value) out.insert(key);
    }
    return out;
}

// ---- What a step is expected to do ----------------------------------------

// One state: changed (any value), a fixed value, a texture of the application
// (none for a null member), or a value of this frame's atmosphere.
struct Want {
    std::string key;
    // CHANGED wants only a change from the snapshot taken before the step. VALUE wants a fixed
    // DWORD; TEXTURE wants the application member named by `texture`, or null when `texture` is
    // null. WEAPON_TEXTURE wants WeaponTextures[value], and FRAME_VALUE wants whatever frameValue
    // returns when checked.
    enum Kind { CHANGED, VALUE, TEXTURE, WEAPON_TEXTURE, FRAME_VALUE } kind = CHANGED;
    DWORD value = 0;
    // A pointer to member, looked up in the fixture's application at check time. Cases() runs at
    // test registration, before any application or texture exists.
    IDirect3DTexture8* CockpitApplication::*texture = nullptr;
    // Called at check time, so it reads the Atmosphere the step just computed rather than a value
    // fixed when the cases were built.
    DWORD (*frameValue)() = nullptr;
    // Printed when a handed-on value does not match.
    const char* reason = "";
};

// With a value, Rs and Ts want exactly that DWORD; without one they want only a change.
Want Rs(D3DRENDERSTATETYPE s, DWORD v) { return {RenderName(s), Want::VALUE, v}; }
Want Rs(D3DRENDERSTATETYPE s) { return {RenderName(s)}; }
Want Ts(DWORD stage, D3DTEXTURESTAGESTATETYPE s, DWORD v) { return {StageName(stage, s), Want::VALUE, v}; }
Want Ts(DWORD stage, D3DTEXTURESTAGESTATETYPE s) { return {StageName(stage, s)}; }
Want Tex(DWORD stage, IDirect3DTexture8* CockpitApplication::*t)
{
    Want w{TexName(stage), Want::TEXTURE};
    w.texture = t;
    return w;
}
// The value field carries the index into WeaponTextures.
Want Weapon(DWORD stage, DWORD k) { return {TexName(stage), Want::WEAPON_TEXTURE, k}; }
// A TEXTURE want with a null member pointer, so Value gives the bytes of a null pointer.
Want NoTex(DWORD stage) { return {TexName(stage), Want::TEXTURE}; }
Want AnyTex(DWORD stage) { return {TexName(stage)}; }
Want Light(DWORD i) { return {LightName(i)}; }
Want On(DWORD i, DWORD v) { return {OnName(i), Want::VALUE, v}; }
Want Material() { return {MATERIAL}; }
Want Format(DWORD v) { return {FVF, Want::VALUE, v}; }
Want Frame(D3DRENDERSTATETYPE s, DWORD (*value)())
{
    Want w{RenderName(s), Want::FRAME_VALUE};
    w.frameValue = value;
    return w;
}
// A state the step leaves set, with why.
Want Left(Want w, const char* reason)
{
    w.reason = reason;
    return w;
}

// The float's bit pattern as a DWORD, which is how the device holds FOGSTART and FOGEND. memcpy
// copies the bits without a pointer cast.
DWORD Bits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}
DWORD FrameFogColour() { return Atmosphere.FogColor; }
DWORD FrameFogStart() { return Bits(Atmosphere.FogStart); }
DWORD FrameFogEnd() { return Bits(Atmosphere.FogEnd); }

// The order matters: a test runs every step from ATMOSPHERE up to its case's step before checking
// it, so the enum order is the order the steps are run in.
enum StepId {
    LOADING_SCREEN,
    ATMOSPHERE,
    VESSELS,
    OBJECT_0,  // objects 0..8 in table order
    // One id per universe-object slot, then PROJECTILES right after the last slot and HUD after
    // that.
    PROJECTILES = OBJECT_0 + UNIVERSE_OBJECT_COUNT,
    HUD,
};

struct DrawWants {
    size_t draw;             // index among the step's draws
    std::vector<Want> wants;
};

// Declared before StepCase so gtest prints a case by its name rather than as raw bytes.
struct StepCase;
void PrintTo(const StepCase& c, std::ostream* os);

struct StepCase {
    const char* name;
    StepId step;
    // Passed to WarmUp. PlanetTerrain and PlanetFar differ only here, and they expect different
    // planet draws.
    float altitude;
    bool drawsChecked;              // false: the step's draws are the HUD font's
    std::vector<DrawWants> draws;   // states in force at chosen draws
    std::vector<Want> leaves;       // states the step hands on
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// Reasons shared by many handed-on states.
const char* const BOUND = "each step binds the textures it draws with";
const char* const BLEND_FACTORS = "blending is off; the factors are left as set";
const char* const FACTOR = "each step that uses the texture factor sets it";
const char* const STAGE_ARGS = "the stage is disabled; its arguments stay";

// Each case names the states its chosen draws must see and the states it may leave changed.
// StepBalance fails on any other state changed at a draw or at the end. The cases are built before
// any fixture exists, which is why textures are named by member pointer and fog by function.
std::vector<StepCase> Cases()
{
    using A = CockpitApplication;
    // fogOn and fogOff share one key. When several wants in a case's leaves share a key, the map
    // in StepBalance keeps the last of them.
    const Want fogOn = Rs(D3DRS_FOGENABLE, TRUE), fogOff = Rs(D3DRS_FOGENABLE, FALSE);
    // Each entry holds a name, a step, an altitude, whether its draws are checked, pairs of {draw
    // index, wants at that draw}, and the handed-on states. The loading screen and HUD cases check
    // no draws and hand on only the vertex format, as a CHANGED want.
    return {
        {"FrameStartAndLoadingScreen", LOADING_SCREEN, 20.0f, false, {},
         {Left(Want{FVF}, "the text leaves the font's vertex format; the atmosphere sets the scene's")}},
        {"AtmosphereAndHorizonDisc", ATMOSPHERE, 20.0f, true,
         {{0,
           {Format(HORIZON_VERTEX_FVF), Rs(D3DRS_LIGHTING, FALSE), Rs(D3DRS_ZFUNC, D3DCMP_ALWAYS),
            Rs(D3DRS_ZWRITEENABLE, FALSE), Rs(D3DRS_STENCILREF, 1), Rs(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE),
            Ts(0, D3DTSS_COLOROP, D3DTOP_DISABLE), Rs(D3DRS_CULLMODE, D3DCULL_NONE), fogOn}}},
         {Left(Format(MODEL_VERTEX_FVF), "the 32-byte format for the steps after"),
          Left(Rs(D3DRS_STENCILREF, 1), "the planet draws where the disc wrote 1"),
          Left(fogOn, "fog switched on below 63 km"),
          Left(Frame(D3DRS_FOGCOLOR, FrameFogColour), "the frame's fog for the steps after"),
          Left(Frame(D3DRS_FOGSTART, FrameFogStart), "the frame's fog for the steps after"),
          Left(Frame(D3DRS_FOGEND, FrameFogEnd), "the frame's fog for the steps after")}},
        {"OtherVessels", VESSELS, 20.0f, true,
         {{0,
           {Ts(2, D3DTSS_MAGFILTER, D3DTEXF_LINEAR), Ts(2, D3DTSS_MINFILTER, D3DTEXF_LINEAR), Light(0), Light(2),
            On(2, 1), Tex(0, &A::ShipLightTexture), Ts(0, D3DTSS_COLOROP, D3DTOP_ADDSMOOTH),
            Rs(D3DRS_TEXTUREFACTOR, 0x00FFFFFF), Tex(1, &A::ShipEngineTexture),
            Ts(1, D3DTSS_COLORARG0, D3DTA_CURRENT), Ts(1, D3DTSS_COLORARG1, D3DTA_TEXTURE),
            Ts(1, D3DTSS_COLORARG2, D3DTA_TFACTOR), Ts(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD),
            Ts(1, D3DTSS_TEXCOORDINDEX, 0), Tex(2, &A::ShipTexture), Ts(2, D3DTSS_COLORARG1, D3DTA_TEXTURE),
            Ts(2, D3DTSS_COLORARG2, D3DTA_CURRENT), Ts(2, D3DTSS_COLOROP, D3DTOP_MODULATE),
            Ts(2, D3DTSS_TEXCOORDINDEX, 0), fogOn}},
          {1,
           {Rs(D3DRS_ALPHABLENDENABLE, TRUE), Rs(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR), Rs(D3DRS_DESTBLEND, D3DBLEND_ONE),
            NoTex(0), Material(), Ts(0, D3DTSS_COLOROP, D3DTOP_MODULATE), Ts(1, D3DTSS_COLOROP, D3DTOP_DISABLE),
            Ts(2, D3DTSS_COLOROP, D3DTOP_DISABLE)}}},
         {Left(fogOff, "off for the objects: the city turns it on"), Left(Rs(D3DRS_TEXTUREFACTOR), FACTOR),
          Left(AnyTex(0), BOUND), Left(AnyTex(1), BOUND), Left(AnyTex(2), BOUND), Left(Ts(1, D3DTSS_COLORARG0), STAGE_ARGS),
          Left(Ts(1, D3DTSS_COLORARG1), STAGE_ARGS), Left(Ts(1, D3DTSS_COLORARG2), STAGE_ARGS),
          Left(Ts(1, D3DTSS_TEXCOORDINDEX), STAGE_ARGS), Left(Ts(2, D3DTSS_COLORARG1), STAGE_ARGS),
          Left(Ts(2, D3DTSS_COLORARG2), STAGE_ARGS), Left(Ts(2, D3DTSS_TEXCOORDINDEX), STAGE_ARGS),
          Left(Rs(D3DRS_SRCBLEND), BLEND_FACTORS), Left(Rs(D3DRS_DESTBLEND), BLEND_FACTORS),
          Left(Light(2), "the planet-shine light is switched off; its data stays")}},
        {"City", OBJECT_0, 20.0f, true,
         {{0,
           {fogOn, Light(0), Ts(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR), Ts(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR),
            Ts(0, D3DTSS_MIPFILTER, D3DTEXF_POINT), Tex(0, &A::StationTexture)}},
          {1,
           {Rs(D3DRS_ALPHABLENDENABLE, TRUE), Rs(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR), Rs(D3DRS_DESTBLEND, D3DBLEND_ONE),
            NoTex(0), Material(), Ts(0, D3DTSS_MAGFILTER, D3DTEXF_POINT),
            Ts(0, D3DTSS_MINFILTER, D3DTEXF_POINT), Ts(0, D3DTSS_MIPFILTER, D3DTEXF_NONE)}}},
         {Left(fogOn, "on for the stations and the planet"), Left(AnyTex(0), BOUND),
          Left(Rs(D3DRS_SRCBLEND), BLEND_FACTORS), Left(Rs(D3DRS_DESTBLEND), BLEND_FACTORS)}},
        {"StationO4", static_cast<StepId>(OBJECT_0 + 1), 20.0f, true,
         {{0,
           {Light(0), Light(2), On(2, 1), Ts(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR),
            Ts(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR), Ts(0, D3DTSS_MIPFILTER, D3DTEXF_POINT),
            Tex(0, &A::StationTexture)}},
          {1,
           {Rs(D3DRS_ALPHABLENDENABLE, TRUE), Rs(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR), Rs(D3DRS_DESTBLEND, D3DBLEND_ONE),
            NoTex(0), Material(), Ts(0, D3DTSS_MAGFILTER, D3DTEXF_POINT),
            Ts(0, D3DTSS_MINFILTER, D3DTEXF_POINT), Ts(0, D3DTSS_MIPFILTER, D3DTEXF_NONE)}}},
         {Left(AnyTex(0), BOUND), Left(Rs(D3DRS_SRCBLEND), BLEND_FACTORS), Left(Rs(D3DRS_DESTBLEND), BLEND_FACTORS),
          Left(Light(2), "the planet-shine light is switched off; its data stays")}},
        {"TacticalStation", static_cast<StepId>(OBJECT_0 + 2), 20.0f, true,
         {{0,
           {Light(0), Light(2), On(2, 1), Ts(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR),
            Ts(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR), Ts(0, D3DTSS_MIPFILTER, D3DTEXF_POINT),
            Tex(0, &A::TacticalTexture)}},
          {1, {Rs(D3DRS_ALPHABLENDENABLE, TRUE), NoTex(0), Material()}}},
         {Left(AnyTex(0), BOUND), Left(Rs(D3DRS_SRCBLEND), BLEND_FACTORS), Left(Rs(D3DRS_DESTBLEND), BLEND_FACTORS),
          Left(Light(2), "the planet-shine light is switched off; its data stays")}},
        {"PlanetTerrain", static_cast<StepId>(OBJECT_0 + 3), 20.0f, true,
         {{0,
           {Rs(D3DRS_STENCILFUNC, D3DCMP_ALWAYS), Format(TERRAIN_VERTEX_FVF), Ts(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR),
            Ts(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR), Ts(0, D3DTSS_MIPFILTER, D3DTEXF_POINT),
            Tex(0, &A::PlanetTexture), Ts(1, D3DTSS_MINFILTER, D3DTEXF_LINEAR),
            Ts(1, D3DTSS_MAGFILTER, D3DTEXF_LINEAR), Ts(1, D3DTSS_MIPFILTER, D3DTEXF_POINT),
            Ts(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X), Ts(1, D3DTSS_COLORARG1, D3DTA_CURRENT),
            Ts(1, D3DTSS_COLORARG2, D3DTA_TEXTURE), Ts(1, D3DTSS_TEXCOORDINDEX, 1),
            Tex(1, &A::TerrainDetailTexture)}},
          {TERRAIN_UNMASKED, {Rs(D3DRS_STENCILFUNC, D3DCMP_EQUAL)}}},
         {Left(fogOff, "off after the planet: the clouds turn it on"), Left(AnyTex(0), BOUND), Left(AnyTex(1), BOUND),
          Left(Ts(1, D3DTSS_MINFILTER), STAGE_ARGS), Left(Ts(1, D3DTSS_MAGFILTER), STAGE_ARGS),
          Left(Ts(1, D3DTSS_MIPFILTER), STAGE_ARGS), Left(Ts(1, D3DTSS_COLORARG1), STAGE_ARGS),
          Left(Ts(1, D3DTSS_COLORARG2), STAGE_ARGS), Left(Ts(1, D3DTSS_TEXCOORDINDEX), STAGE_ARGS)}},
        {"PlanetFar", static_cast<StepId>(OBJECT_0 + 3), 1000.0f, true,
         {{0,
           {Rs(D3DRS_STENCILFUNC, D3DCMP_EQUAL), Ts(0, D3DTSS_MIPFILTER, D3DTEXF_POINT),
            Ts(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR), Ts(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1),
            Tex(0, &A::PlanetTexture), Ts(1, D3DTSS_COLOROP, D3DTOP_MODULATE), Ts(1, D3DTSS_COLORARG1, D3DTA_DIFFUSE),
            Ts(1, D3DTSS_COLORARG2, D3DTA_CURRENT)}}},
         {Left(AnyTex(0), BOUND), Left(Ts(1, D3DTSS_COLORARG1), STAGE_ARGS), Left(Ts(1, D3DTSS_COLORARG2), STAGE_ARGS)}},
        {"SurfaceMesh", static_cast<StepId>(OBJECT_0 + 4), 20.0f, true,
         {{0,
           {Rs(D3DRS_TEXTUREFACTOR), Tex(0, &A::SurfaceMeshTexture), Ts(1, D3DTSS_COLOROP, D3DTOP_ADDSMOOTH),
            Ts(1, D3DTSS_COLORARG1, D3DTA_CURRENT), Ts(1, D3DTSS_COLORARG2, D3DTA_TFACTOR)}}},
         {Left(Rs(D3DRS_TEXTUREFACTOR), FACTOR), Left(AnyTex(0), BOUND), Left(Ts(1, D3DTSS_COLORARG1), STAGE_ARGS),
          Left(Ts(1, D3DTSS_COLORARG2), STAGE_ARGS)}},
        {"SkyBox", static_cast<StepId>(OBJECT_0 + 5), 20.0f, true,
         {{0,
           {Rs(D3DRS_TEXTUREFACTOR), Ts(0, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA),
            Ts(0, D3DTSS_COLORARG1, D3DTA_TFACTOR), Ts(0, D3DTSS_COLORARG2, D3DTA_TEXTURE),
            Ts(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR), Ts(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR), Tex(0, &A::WallTexture)}},
          {1, {Tex(0, &A::FloorTexture)}}},
         {Left(Rs(D3DRS_TEXTUREFACTOR), FACTOR), Left(AnyTex(0), BOUND)}},
        {"Sun", static_cast<StepId>(OBJECT_0 + 6), 20.0f, true,
         {{0,
           {Rs(D3DRS_TEXTUREFACTOR), Ts(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X), Ts(0, D3DTSS_COLORARG2, D3DTA_TFACTOR),
            Ts(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR), Ts(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR),
            Rs(D3DRS_ALPHABLENDENABLE, TRUE), Rs(D3DRS_SRCBLEND, D3DBLEND_ONE),
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR), Tex(0, &A::SunTexture)}}},
         {Left(Rs(D3DRS_TEXTUREFACTOR), FACTOR), Left(AnyTex(0), BOUND), Left(Rs(D3DRS_SRCBLEND), BLEND_FACTORS),
          Left(Rs(D3DRS_DESTBLEND), BLEND_FACTORS),
          Left(Light(0), "the sun's direction for the rest of the frame and the next")}},
        {"HorizonRing", static_cast<StepId>(OBJECT_0 + 7), 20.0f, true,
         {{0,
           {Format(HORIZON_VERTEX_FVF), Rs(D3DRS_LIGHTING, FALSE), Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA),
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), Rs(D3DRS_ALPHABLENDENABLE, TRUE),
            Ts(0, D3DTSS_COLOROP, D3DTOP_DISABLE), Rs(D3DRS_CULLMODE, D3DCULL_NONE)}}},
         {Left(Rs(D3DRS_SRCBLEND), BLEND_FACTORS), Left(Rs(D3DRS_DESTBLEND), BLEND_FACTORS)}},
        {"Clouds", static_cast<StepId>(OBJECT_0 + 8), 20.0f, true,
         {{0,
           {Frame(D3DRS_FOGCOLOR, FrameFogColour), Frame(D3DRS_FOGEND, FrameFogEnd),
            Frame(D3DRS_FOGSTART, FrameFogStart), fogOn, Light(0), Ts(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR),
            Ts(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR), Ts(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE),
            Ts(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), Rs(D3DRS_CULLMODE, D3DCULL_NONE),
            Rs(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA),
            Rs(D3DRS_ALPHABLENDENABLE, TRUE), Rs(D3DRS_ALPHATESTENABLE, TRUE), Rs(D3DRS_ALPHAFUNC, D3DCMP_GREATER),
            Tex(0, &A::CloudTexture)}}},
         {Left(fogOn, "on again for the projectiles and the HUD"),
          Left(Frame(D3DRS_FOGCOLOR, FrameFogColour), "the frame's fog"),
          Left(Frame(D3DRS_FOGSTART, FrameFogStart), "the frame's fog"),
          Left(Frame(D3DRS_FOGEND, FrameFogEnd), "the frame's fog"), Left(AnyTex(0), BOUND),
          Left(Rs(D3DRS_SRCBLEND), BLEND_FACTORS), Left(Rs(D3DRS_DESTBLEND), BLEND_FACTORS),
          Left(Rs(D3DRS_ALPHAFUNC), "the alpha test is off; its function stays")}},
        {"Projectiles", PROJECTILES, 20.0f, true,
         {{0,
           {Rs(D3DRS_ALPHABLENDENABLE, TRUE), Rs(D3DRS_SRCBLEND, D3DBLEND_ONE),
            Rs(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR), Ts(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), Weapon(0, 0)}}},
         {Left(fogOff, "off for the HUD"), Left(AnyTex(0), BOUND), Left(Rs(D3DRS_SRCBLEND), BLEND_FACTORS),
          Left(Rs(D3DRS_DESTBLEND), BLEND_FACTORS)}},
        {"HeadUpDisplay", HUD, 20.0f, false, {},
         {Left(Want{FVF}, "the text leaves the font's vertex format; the atmosphere sets the scene's")}},
    };
}

// ---- The scene ---------------------------------------------------------------

// Every kind of universe object, one other vessel near and lit, one flying
// projectile, the HUD font, below the top of the atmosphere.
class FrameScene : public SceneTest {
protected:
    // One scene reused by every test in this file: each universe-object kind in its own slot, one
    // lit vessel, one projectile, and textures of distinct colours.
    void SetUp() override
    {
        SceneTest::SetUp();
        if (HasFatalFailure()) return;
        app_->BackBufferDesc.Width = kSize;
        app_->BackBufferDesc.Height = kSize;
        // The atlas is built through the recorder, so its device calls go through the same wrapper
        // the application draws with.
        ASSERT_EQ(app_->HudFont->BuildGlyphAtlas(recorder_), S_OK);
        LandingLightOn = 0;
        // The prepared state set here is the baseline that
        // FramesLeaveThePreparedStatesButWhatTheStepsHandOn compares later frames against.
        ASSERT_EQ(app_->PrepareDeviceObjects(), S_OK);
        // Marking resources as loaded sends DrawScene down the full path; the LOADING_SCREEN case
        // sets this back to 0.
        ResourcesLoaded = 1;

        // Each buffer is created at the size its drawing code uses, kept in owned_, and then
        // filled by FillStaticBuffers.
        Buffer(&app_->HorizonBuffer, HORIZON_VERTICES * sizeof(HorizonVertex), HORIZON_VERTEX_FVF);
        Buffer(&app_->SunQuadBuffer, SUN_QUAD_VERTICES * sizeof(ModelVertex), MODEL_VERTEX_FVF);
        Buffer(&app_->SkyWallBuffer, SKY_WALL_VERTICES * sizeof(ModelVertex), MODEL_VERTEX_FVF);
        Buffer(&app_->SkyCapBuffer, SKY_CAP_VERTICES * sizeof(ModelVertex), MODEL_VERTEX_FVF);
        Buffer(&app_->CloudPuffBuffer, CLOUD_PUFF_COUNT * sizeof(ModelVertex), MODEL_VERTEX_FVF);
        for (auto& b : app_->TerrainPatchBuffers)
            Buffer(&b, TERRAIN_VERTICES * sizeof(TerrainVertex), TERRAIN_VERTEX_FVF);
        app_->FillStaticBuffers();

        // These models all use the same square, so the order test tells them apart by buffer, not
        // by geometry.
        for (int m : {POLYGON_SHIP, POLYGON_STATION, POLYGON_FAR_SPHERE, POLYGON_LIGHT_SPHERE, POLYGON_DEOIS,
                      POLYGON_TACTICAL})
            SetModel(m, FacingSquare());
        // The planet sphere gets PLANET_BUFFER_FACETS triangles of default vertices. Only the
        // buffer's size and identity matter here.
        SetModel(POLYGON_PLANET_SPHERE, std::vector<ModelVertex>(PLANET_BUFFER_FACETS * 3));
        for (int m : {POLYGON_SHIP, POLYGON_STATION, POLYGON_TACTICAL}) {
            app_->PolygonObjects[m].NavLightCount = 1;
            // Each of these three models gets one nav light, so the order test sees a "nav light"
            // draw after each model's body.
            app_->PolygonObjects[m].NavLights = new NavLight[1]{{{0, 0, 1}, 1, 0, 0, 0x01}};
        }

        // The += runs before each Texture call, so the first texture is 0xFF1A2A3A, the next
        // 0xFF243444, and so on, each a different colour.
        std::uint32_t colour = 0xFF102030;
        for (IDirect3DTexture8** t :
             {&app_->WallTexture, &app_->FloorTexture, &app_->PlanetTexture, &app_->SurfaceMeshTexture,
              &app_->CloudTexture, &app_->SunTexture, &app_->ShipTexture, &app_->ShipLightTexture,
              &app_->ShipEngineTexture, &app_->StationTexture, &app_->TacticalTexture, &app_->TerrainDetailTexture,
              &app_->WeaponTextures[0]})
            *t = Texture(colour += 0x0A0A0A);

        // Every facet is drawn in index order at level 0, with its centroid at (0,-R,0).
        for (int i = 0; i < PLANET_FACET_COUNT; ++i) {
            app_->Planet.DrawOrder[i] = static_cast<std::int16_t>(i);
            app_->Planet.Level[i] = 0;
            app_->Planet.Centroids[i] = {0, -R, 0};
        }
        for (auto& slot : app_->TerrainPositions)
            for (D3DXVECTOR3& p : slot) p = {0, R, 1};
        for (CloudPuff& p : app_->CloudPuffs) p = CloudPuff{{0, 0, 0}, 0, 1.0e6f, 0};
        // The terrain patch cache is emptied here and again in TearDown, so no patches carry over
        // between tests.
        EmptyTerrainPatchCache();

        // The table order fixes which object each object step draws: OBJECT_0 is the city,
        // OBJECT_0+3 the home planet, OBJECT_0+8 the clouds. It must match the step ids used in
        // Cases().
        const std::int16_t kinds[UNIVERSE_OBJECT_COUNT] = {KIND_CITY,         KIND_STATION, KIND_STATION,
                                                            KIND_HOME_PLANET,  KIND_SURFACE_MESH, KIND_SKY_BOX,
                                                            KIND_SUN,          KIND_HORIZON_RING, KIND_CLOUDS};
        for (int i = 0; i < UNIVERSE_OBJECT_COUNT; ++i) {
            UniverseObject& o = UniverseObjects[i];
            o = UniverseObject{};
            o.Kind = kinds[i];
            o.BeaconBits = 0x01;
            o.Distance = R + 400.0f;
            o.Position = {0, R + 400.0f, 0};
            // Each object gets its own z (50, 51, ...), so their world matrices differ.
            D3DXMatrixTranslation(&o.WorldMatrix, 0, 0, 50.0f + static_cast<float>(i));
            D3DXMatrixIdentity(&o.BaseMatrix);
            D3DXMatrixIdentity(&o.CurrentMatrix);
        }
        // The city on the ground in the half shadow (sunlight factor 0.3): its light
        // differs from the standard sun's in diffuse and ambient.
        UniverseObjects[0].Position = {R - 2.0f, -50.0f, 0};
        // The stations in the half shadow (sunlight factors 0.3 and 0.4).
        UniverseObjects[1].PolygonObject = POLYGON_STATION;
        UniverseObjects[1].Position = {R - 2.0f, -700.0f, 0};
        // Distance follows the moved position. For (R-2, -700, 0) it is sqrt(2937.6² + 700²),
        // about 3019.9.
        UniverseObjects[1].Distance = D3DXVec3Length(&UniverseObjects[1].Position);
        UniverseObjects[2].PolygonObject = POLYGON_TACTICAL;
        UniverseObjects[2].Position = {R - 1.0f, -700.0f, 0};
        UniverseObjects[2].Distance = D3DXVec3Length(&UniverseObjects[2].Position);
        UniverseObjects[6].Position = {0, 1.0e5f, 0};  // the sun, straight up
        // Slot 3 holds the home planet, whose world matrix Place moves onto the own vessel.
        HomeObjectIndex = 3;
        app_->SunLight.Direction = {0, 1, 0};

        Vessels[1].Model = POLYGON_SHIP;
        Vessels[1].Present = 1;
        Vessels[1].BlinkBits = 0x01;
        Projectiles[0].Active = 1;
        TargetIndex = -2;
        Board.Brightness[0] = 255.0f;
        std::strcpy(Board.Lines[0], "board");
    }
    void TearDown() override
    {
        // The font's buffers and atlas go first, before the base TearDown releases the recorder
        // and the device.
        if (app_ && app_->HudFont) {
            app_->HudFont->ReleaseBuffers();
            app_->HudFont->ReleaseAtlas();
        }
        // The patch cache is emptied again so no patches carry into the next test.
        EmptyTerrainPatchCache();
        SceneTest::TearDown();
    }
    void Buffer(IDirect3DVertexBuffer8** b, UINT bytes, DWORD fvf)
    {
        // A failed ASSERT returns only from this helper; SetUp continues after it.
        ASSERT_EQ(device_->CreateVertexBuffer(bytes, 0, fvf, D3DPOOL_MANAGED, b), D3D_OK);
        owned_.push_back(*b);
    }
    // The own vessel straight below the sun at altitude a; the other vessel 5 km
    // ahead of it and the projectile 1 km ahead.
    void Place(float a)
    {
        // The own vessel sits at (0, R+a, 0), with the other vessel 5 units and the projectile 1
        // unit further along z.
        const D3DXVECTOR3 p(0, R + a, 0);
        Vessels[0].Position = p;
        D3DXMatrixIdentity(&Vessels[0].WorldMatrix);
        Vessels[1].Position = p + D3DXVECTOR3(0, 0, 5);
        D3DXMatrixTranslation(&Vessels[1].WorldMatrix, 0, 0, 5);
        Projectiles[0].Position = p + D3DXVECTOR3(0, 0, 1);
        // The home object follows the own vessel, so the planet is drawn around it at each
        // altitude.
        D3DXMatrixTranslation(&UniverseObjects[HomeObjectIndex].WorldMatrix, p.x, p.y, p.z);
    }
    // Runs one drawing step on its own, as DrawScene would call it. The caller supplies
    // BeginScene, Clear and EndScene.
    void Step(StepId step)
    {
        if (step == ATMOSPHERE) {
            DrawAtmosphere(*app_);
        } else if (step == VESSELS) {
            DrawVessels(*app_);
        } else if (step == PROJECTILES) {
            DrawProjectiles(*app_);
        } else if (step == HUD) {
            DrawHud(*app_, Atmosphere.VisibilityFactor, Atmosphere.SunElevation);
        } else {
            // The object loop with only this object in the table.
            const int index = step - OBJECT_0;
            std::int16_t kinds[UNIVERSE_OBJECT_COUNT];
            for (int i = 0; i < UNIVERSE_OBJECT_COUNT; ++i) {
                kinds[i] = UniverseObjects[i].Kind;
                if (i != index) UniverseObjects[i].Kind = 0;
            }
            DrawUniverseObjects(*app_);
            for (int i = 0; i < UNIVERSE_OBJECT_COUNT; ++i) UniverseObjects[i].Kind = kinds[i];
        }
    }
    // Two whole frames, at altitude a and then at the other side of 630 km, so that
    // the device holds what a frame at another height leaves.
    void WarmUp(float a)
    {
        // For a = 20 the two frames run at 20 and then 1000; for a = 1000, at 1000 and then 20.
        // Place(a) afterwards puts the scene back for the step under test.
        for (float altitude : {a, a > 630.0f ? 20.0f : 1000.0f}) {
            Place(altitude);
            ASSERT_EQ(app_->DrawScene(), S_OK);
        }
        Place(a);
    }
    // Gives the snapshot bytes a want expects. CHANGED has no fixed value and gives an empty
    // string, which callers never compare.
    std::string Value(const Want& w)
    {
        switch (w.kind) {
        case Want::VALUE: return Bytes(w.value);
        case Want::TEXTURE: {
            // A null member pointer means no texture, so the result is the bytes of a null
            // pointer.
            IDirect3DBaseTexture8* t = w.texture ? (*app_).*w.texture : nullptr;
            return Bytes(t);
        }
        case Want::WEAPON_TEXTURE: {
            // The index comes from the want's value field, as set by Weapon.
            IDirect3DBaseTexture8* t = app_->WeaponTextures[w.value];
            return Bytes(t);
        }
        case Want::FRAME_VALUE: return Bytes(w.frameValue());
        case Want::CHANGED: break;
        }
        return {};
    }
    // w holds in state s: its value, or (CHANGED) a value other than before's.
    void ExpectHolds(const Want& w, const Snapshot& before, const Snapshot& s, const std::string& where)
    {
        // A key missing from the snapshot is fatal for this helper, so s.at() below finds the key.
        ASSERT_TRUE(s.count(w.key)) << w.key;
        if (w.kind == Want::CHANGED)
            EXPECT_NE(s.at(w.key), before.at(w.key)) << where << ": " << w.key << " not set";
        else
            EXPECT_EQ(s.at(w.key), Value(w)) << where << ": " << w.key;
    }
};

class StepBalance : public FrameScene, public ::testing::WithParamInterface<StepCase> {};

// The test warms the device, runs every earlier step unhooked, and takes a snapshot. It then runs
// the step with a snapshot at each draw and takes a final snapshot.
TEST_P(StepBalance, SetsWhatItDrawsWithAndRestoresAllButWhatItHandsOn)
{
    const StepCase& c = GetParam();
    WarmUp(c.altitude);

    Snapshot before, after;
    std::vector<Snapshot> draws;
    // This hook serves only the loading-screen branch, which also counts DrawPrimitiveUP; the
    // other branch replaces it.
    recorder_->onCall = [&](const DeviceCall& call) {
        if (call.name == "DrawPrimitive" || call.name == "DrawPrimitiveUP") draws.push_back(Read(device_));
    };
    if (c.step == LOADING_SCREEN) {
        ResourcesLoaded = 0;  // no texture files here: the screen stops at the first
        before = Read(device_);
        app_->DrawScene();
        after = Read(device_);
    } else {
        // The earlier steps run unhooked, so their draws are not counted as this step's.
        recorder_->onCall = nullptr;
        ASSERT_EQ(recorder_->BeginScene(), D3D_OK);
        // The depth and stencil buffers are cleared as at the start of a frame, before the
        // stencil-based steps run.
        recorder_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
        for (int s = ATMOSPHERE; s < c.step; ++s) Step(static_cast<StepId>(s));
        before = Read(device_);
        recorder_->onCall = [&](const DeviceCall& call) {
            if (call.name == "DrawPrimitive") draws.push_back(Read(device_));
        };
        Step(c.step);
        recorder_->onCall = nullptr;
        after = Read(device_);
        recorder_->EndScene();
    }

    if (c.drawsChecked) {
        ASSERT_FALSE(draws.empty());
        std::set<std::string> listed;
        for (const DrawWants& d : c.draws) {
            // A draw index listed in the case that lies past the recorded draws is a fatal
            // failure.
            ASSERT_LT(d.draw, draws.size());
            for (const Want& w : d.wants) {
                ExpectHolds(w, before, draws[d.draw], "draw " + std::to_string(d.draw));
                listed.insert(w.key);
            }
        }
        // A state changed at any draw must be named at some listed draw, even if it was listed for
        // another draw index.
        for (size_t i = 0; i < draws.size(); ++i)
            for (const std::string& key : Changed(before, draws[i]))
                EXPECT_TRUE(listed.count(key)) << "draw " << i << " with " << key << " changed, not listed";
    }

    std::map<std::string, Want> leaves;
    // Wants are keyed by state; when a key repeats, the later want replaces the earlier one.
    for (const Want& w : c.leaves) leaves[w.key] = w;
    // Every state that differs at the end must be handed on, and a handed-on fixed value must also
    // match.
    for (const std::string& key : Changed(before, after)) {
        const auto it = leaves.find(key);
        if (it == leaves.end()) {
            ADD_FAILURE() << key << " changed and not restored";
            continue;
        }
        if (it->second.kind != Want::CHANGED) {
            EXPECT_EQ(after.at(key), Value(it->second)) << key;
        }
    }
    // Handed-on values hold whether or not they were already so.
    for (const Want& w : c.leaves) {
        if (w.kind != Want::CHANGED) {
            EXPECT_EQ(after.at(w.key), Value(w)) << w.key << ": " << w.reason;
        }
    }
}

// Cases() runs once at registration, and each test is named after its case.
INSTANTIATE_TEST_SUITE_P(EveryDrawingStep, StepBalance, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// The steps that set the frame's fog set it themselves: with other fog values left
// on the device before the step, its draws and its end still hold the frame's.
std::vector<StepCase> FogSettingCases()
{
    // Keeps the cases with any FRAME_VALUE want, at a draw or handed on. In the table above these
    // are AtmosphereAndHorizonDisc and Clouds.
    std::vector<StepCase> out;
    for (const StepCase& c : Cases()) {
        bool sets = false;
        for (const DrawWants& d : c.draws)
            for (const Want& w : d.wants) sets = sets || w.kind == Want::FRAME_VALUE;
        for (const Want& w : c.leaves) sets = sets || w.kind == Want::FRAME_VALUE;
        if (sets) out.push_back(c);
    }
    return out;
}

class FogSetting : public StepBalance {};

TEST_P(FogSetting, SetsTheFramesFogWhateverTheDeviceHeld)
{
    const StepCase& c = GetParam();
    WarmUp(c.altitude);
    ASSERT_EQ(recorder_->BeginScene(), D3D_OK);
    recorder_->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
    for (int s = ATMOSPHERE; s < c.step; ++s) Step(static_cast<StepId>(s));
    // Arbitrary fog values are put on the device after the earlier steps. A step that relied on
    // leftover fog would then draw with these values or end with them.
    recorder_->SetRenderState(D3DRS_FOGCOLOR, 0x00ABCDEF);
    // Start and end go in as float bits, the form in which the device holds them.
    recorder_->SetRenderState(D3DRS_FOGSTART, Bits(12345.0f));
    recorder_->SetRenderState(D3DRS_FOGEND, Bits(-7.0f));
    const Snapshot before = Read(device_);
    std::vector<Snapshot> draws;
    recorder_->onCall = [&](const DeviceCall& call) {
        if (call.name == "DrawPrimitive") draws.push_back(Read(device_));
    };
    Step(c.step);
    recorder_->onCall = nullptr;
    const Snapshot after = Read(device_);
    recorder_->EndScene();

    int checked = 0;
    for (const DrawWants& d : c.draws) {
        ASSERT_LT(d.draw, draws.size());
        for (const Want& w : d.wants) {
            if (w.kind != Want::FRAME_VALUE) continue;
            ExpectHolds(w, before, draws[d.draw], "draw " + std::to_string(d.draw));
            ++checked;
        }
    }
    for (const Want& w : c.leaves) {
        if (w.kind != Want::FRAME_VALUE) continue;
        EXPECT_EQ(after.at(w.key), Value(w)) << w.key << ": " << w.reason;
        ++checked;
    }
    // Requiring at least three checks keeps a case from passing by checking nothing. The
    // atmosphere case hands on three frame values; Clouds draws with three and hands on three.
    EXPECT_GE(checked, 3);
}

INSTANTIATE_TEST_SUITE_P(StepsThatSetTheFog, FogSetting, ::testing::ValuesIn(FogSettingCases()),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Frame after frame, below and above 630 km, the device keeps what the prepared
// device objects set, but for the states some step hands on: a restore left out
// in every frame shows here even where each step finds it already so.
TEST_F(FrameScene, FramesLeaveThePreparedStatesButWhatTheStepsHandOn)
{
    // Read right after SetUp and before any frame, so it holds what the prepared device objects
    // set.
    const Snapshot prepared = Read(device_);
    // Going 20, 1000, 20 crosses the 630 km boundary in both directions.
    for (float altitude : {20.0f, 1000.0f, 20.0f}) {
        Place(altitude);
        ASSERT_EQ(app_->DrawScene(), S_OK);
    }
    std::set<std::string> handedOn;
    for (const StepCase& c : Cases())
        for (const Want& w : c.leaves) handedOn.insert(w.key);
    // Keys handed on by any case may differ from the prepared state; any other difference fails.
    for (const std::string& key : Changed(prepared, Read(device_)))
        EXPECT_TRUE(handedOn.count(key)) << key << " differs from the prepared device";
}

// DrawScene's steps told apart by what they draw from: leaving one out or
// moving one changes the sequence.
TEST_F(FrameScene, DrawSceneRunsEveryStepOnceInItsOrder)
{
    // The sun below the horizon: its elevation index prints longer than the
    // visibility, so the HUD's first line tells which of the two it shows.
    UniverseObjects[6].Position = {1.0e5f, -5.0e4f, 0};
    // The light direction points at the moved sun, normalized to unit length.
    D3DXVec3Normalize(&app_->SunLight.Direction, &UniverseObjects[6].Position);
    WarmUp(20.0f);
    // Vertex buffers mapped to labels. The horizon, sun quad and terrain buffers are shared and
    // are told apart below.
    const std::map<IDirect3DVertexBuffer8*, std::string> models = {
        {app_->PolygonObjects[POLYGON_SHIP].VertexBuffer, "ship"},
        {app_->PolygonObjects[POLYGON_LIGHT_SPHERE].VertexBuffer, "nav light"},
        {app_->PolygonObjects[POLYGON_DEOIS].VertexBuffer, "city"},
        {app_->PolygonObjects[POLYGON_STATION].VertexBuffer, "O-4"},
        {app_->PolygonObjects[POLYGON_TACTICAL].VertexBuffer, "tactical"},
        {app_->PolygonObjects[POLYGON_PLANET_SPHERE].VertexBuffer, "planet"},
        {app_->PolygonObjects[POLYGON_FAR_SPHERE].VertexBuffer, "surface mesh"},
        {app_->SkyWallBuffer, "sky walls"},
        {app_->SkyCapBuffer, "sky caps"},
        {app_->CloudPuffBuffer, "clouds"},
    };
    std::vector<std::string> seen;
    std::vector<DWORD> textTriangles;
    recorder_->onCall = [&](const DeviceCall& call) {
        std::string label = call.name;
        if (call.name == "DrawPrimitive") {
            IDirect3DVertexBuffer8* vb = nullptr;
            UINT stride = 0;
            device_->GetStreamSource(0, &vb, &stride);
            if (vb) vb->Release();
            const bool fan = call.args[0] == D3DPT_TRIANGLEFAN;
            label = "text";
            if (models.count(vb)) label = models.at(vb);
            // The horizon buffer is drawn as a fan for the disc; any other primitive type from it
            // counts as the ring.
            if (vb == app_->HorizonBuffer) label = fan ? "horizon disc" : "horizon ring";
            // The sun quad buffer serves both the sun and the projectile, and the texture on stage
            // 0 tells them apart.
            if (vb == app_->SunQuadBuffer) label = StageTexture(0) == app_->SunTexture ? "sun" : "projectile";
            for (IDirect3DVertexBuffer8* patch : app_->TerrainPatchBuffers)
                if (vb == patch) label = "terrain";
            // A draw from any unknown buffer counts as text, and the primitive count of each text
            // draw is kept.
            if (label == "text") textTriangles.push_back(call.args[2]);
        } else if (call.name != "BeginScene" && call.name != "Clear" && call.name != "EndScene") {
            return;
        }
        // Consecutive draws with the same label collapse into one entry, so a step's many draws
        // show once. "nav light" repeats because the model draws come between.
        if (seen.empty() || seen.back() != label) seen.push_back(label);
    };
    ASSERT_EQ(app_->DrawScene(), S_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"BeginScene", "Clear", "horizon disc", "ship", "nav light", "city",
                                              "nav light", "O-4", "nav light", "tactical", "nav light", "terrain",
                                              "surface mesh", "sky walls", "sky caps", "sun", "horizon ring",
                                              "clouds", "projectile", "text", "EndScene"}));

    // Two triangles a visible character of "%s  Build %i T:%.3f" with this frame's visibility.
    ASSERT_LT(Atmosphere.SunElevation, 0.0f);
    char first[128];
    // The first text draw is checked against the HUD's first line, formatted here with 142 and
    // this frame's visibility factor.
    std::snprintf(first, sizeof first, "%s  Build %i T:%.3f", app_->FrameStatsText, 142,
                  static_cast<double>(Atmosphere.VisibilityFactor));
    DWORD glyphs = 0;
    // Spaces draw nothing and every other character is two triangles. For example, "ab c" has 3
    // glyphs and gives 6 triangles.
    for (const char* c = first; *c; ++c) glyphs += *c != ' ';
    ASSERT_FALSE(textTriangles.empty());
    EXPECT_EQ(textTriangles[0], 2 * glyphs) << first;
}

// The HUD step draws each of the frame's lines once, in order: one font draw per
// line, two triangles per visible character.
TEST_F(FrameScene, HudStepDrawsEachLineOnce)
{
    WarmUp(20.0f);
    HudLineList lines;
    // HudFrame fills the list of lines that the HUD step will draw, with the same visibility and
    // sun elevation.
    HudFrame(*app_, Atmosphere.VisibilityFactor, Atmosphere.SunElevation, lines);
    ASSERT_GT(lines.Count, 30);
    std::vector<DWORD> triangles;   // per font draw
    recorder_->onCall = [&](const DeviceCall& call) {
        // Each CaptureStateBlock call opens a new font draw, and DrawPrimitive counts add to the
        // current one. Draws before the first capture are ignored.
        if (call.name == "CaptureStateBlock") triangles.push_back(0);
        if (call.name == "DrawPrimitive" && !triangles.empty()) triangles.back() += call.args[2];
    };
    ASSERT_EQ(DrawHud(*app_, Atmosphere.VisibilityFactor, Atmosphere.SunElevation), S_OK);
    // One font draw per line, so the number of captures must equal the number of lines.
    ASSERT_EQ(triangles.size(), static_cast<size_t>(lines.Count));
    for (int i = 0; i < lines.Count; ++i) {
        DWORD glyphs = 0;
        for (const char* c = lines.Lines[i].Text; *c; ++c) glyphs += *c != ' ';
        EXPECT_EQ(triangles[i], 2 * glyphs) << lines.Lines[i].Text;
    }
}

}  // namespace
