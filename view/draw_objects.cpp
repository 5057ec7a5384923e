/*
 * Draws the universe-object table for one frame on the shared Direct3D device. DrawUniverseObjects
 * walks the table in order, refreshes each placed object's viewer distance from its world matrix,
 * works out a fade and dispatches on Kind. The drawers for each kind change lights, render states
 * and texture stages, then mostly set them back to what the rest of the frame expects: point
 * filtering, texture modulated by diffuse, no alpha blending, counter-clockwise culling, and the
 * sun light's default diffuse and ambient. The app's SunLight is state they share. Drawers scale
 * or replace its colours, upload it at SUN_LIGHT_INDEX and restore it, and DrawSun points its
 * direction at the sun.
 */
#include "view/draw_objects.h"

#include "view/cockpit_app.h"
#include "view/draw_vessels.h"
#include "view/planet.h"
#include "view/state.h"
#include "view/terrain.h"
#include "view/universe.h"

#include <cmath>
#include <cstring>

namespace {

constexpr D3DCOLORVALUE SUN_DIFFUSE = {0.9f, 0.95f, 1.0f, 0.0f};
constexpr D3DCOLORVALUE SUN_AMBIENT = {0.13f, 0.05f, 0.15f, 0.0f};
constexpr UINT MODEL_STRIDE = sizeof(ModelVertex);

// The fog start and end render states take a float's bit pattern as a DWORD; memcpy copies the
// bits without pointer type-punning.
DWORD Bits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// With row vectors, scale * m scales in model space first, so m's placement is kept and only the
// model's size changes.
D3DXMATRIX Scaled(float s, const D3DXMATRIX& m)
{
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, s, s, s);
    return scale * m;
}

void SetFilters(IDirect3DDevice8* device, DWORD minMag, DWORD mip)
{
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, minMag);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, minMag);
    device->SetTextureStageState(0, D3DTSS_MIPFILTER, mip);
}

// Models with no buffer or no triangles are skipped. The triangle list starts at vertex 0 with a
// stride of sizeof(ModelVertex).
void DrawModel(IDirect3DDevice8* device, const PolygonObject& model)
{
    if (model.VertexBuffer == nullptr || model.TriangleCount <= 0) return;
    device->SetStreamSource(0, model.VertexBuffer, MODEL_STRIDE);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(model.TriangleCount));
}

// Null when OwnVesselIndex is not a valid vessel number. Callers then treat the ship as not landed
// and put the eye at the origin.
const VesselState* OwnVessel()
{
    const std::uint8_t own = OwnVesselIndex.load();
    return IsVesselNumber(own) ? &Vessels[own] : nullptr;
}

// The additive nav lights of lights (a polygon object's) on an object placed by world.
void DrawObjectNavLights(CockpitApplication& app, const PolygonObject& lights, const UniverseObject& object,
                         float fade)
{
    // Each light whose pattern the object's beacon bits let show is drawn as the light sphere. The
    // sphere sits at the light's model position, sized by StationNavLightSize and carried by the
    // object's world matrix. Blending SRCCOLOR/ONE adds the light's colour onto the scene.
    IDirect3DDevice8* device = app.Device;
    const PolygonObject& sphere = app.PolygonObjects[POLYGON_LIGHT_SPHERE];
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, sphere.VertexBuffer, MODEL_STRIDE);
    // At 100 km the size is 100 / 21.794495 ≈ 4.59; at 4 km it is 0.2 * sqrt(4) = 0.4.
    const float size = StationNavLightSize(object.ViewerDistance);
    // The null check is part of the loop condition, so a count with no light array draws nothing.
    for (int k = 0; k < lights.NavLightCount && lights.NavLights != nullptr; ++k) {
        const NavLight& light = lights.NavLights[k];
        if (!NavLightShows(light.Pattern, object.BeaconBits)) continue;
        D3DXMATRIX move;
        D3DXMatrixTranslation(&move, light.Position.x, light.Position.y, light.Position.z);
        const D3DXMATRIX world = Scaled(size, move) * object.WorldMatrix;
        device->SetTransform(D3DTS_WORLD, &world);
        const D3DMATERIAL8 material = NavLightMaterial(light, fade);
        device->SetMaterial(&material);
        if (sphere.VertexBuffer != nullptr && sphere.TriangleCount > 0)
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(sphere.TriangleCount));
        // The material goes back to white after each light so the next object is not tinted.
        device->SetMaterial(&WhiteMaterial);
    }
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// Beyond 406.2 km: the light sphere scaled by 40.62, untextured.
void DrawFarObject(CockpitApplication& app, const UniverseObject& object)
{
    // The scale is applied in model space, so the object's position from its world matrix is
    // unchanged.
    const D3DXMATRIX world = Scaled(FAR_OBJECT_SCALE, object.WorldMatrix);
    app.Device->SetTransform(D3DTS_WORLD, &world);
    app.Device->SetTexture(0, nullptr);
    DrawModel(app.Device, app.PolygonObjects[POLYGON_LIGHT_SPHERE]);
}

void DrawNearModel(CockpitApplication& app, const UniverseObject& object, int model, IDirect3DTexture8* texture)
{
    IDirect3DDevice8* device = app.Device;
    device->SetTransform(D3DTS_WORLD, &object.WorldMatrix);
    // This model alone gets linear min/mag filtering with point mips; afterwards it drops back to
    // point filtering with mipmapping off.
    SetFilters(device, D3DTEXF_LINEAR, D3DTEXF_POINT);
    device->SetTexture(0, texture);
    DrawModel(device, app.PolygonObjects[model]);
    SetFilters(device, D3DTEXF_POINT, D3DTEXF_NONE);
}

float SunlitDiffuse(CockpitApplication& app, const UniverseObject& object)
{
    // Scales the shared sun diffuse without uploading it; callers upload it and restore
    // SUN_DIFFUSE afterwards. A factor of 0.5 gives (0.45, 0.475, 0.5).
    const float lit = SunlightFactor(object.Position, Atmosphere.FrameSunDirection);
    app.SunLight.Diffuse = {SUN_DIFFUSE.r * lit, SUN_DIFFUSE.g * lit, SUN_DIFFUSE.b * lit, 0.0f};
    return lit;
}

void DrawStation(CockpitApplication& app, const UniverseObject& object, float fade)
{
    IDirect3DDevice8* device = app.Device;
    const D3DXVECTOR3& sun = Atmosphere.FrameSunDirection;
    const float lit = SunlitDiffuse(app, object);
    // Planet shine: an extra directional light, used only when the station is sunlit, on its own
    // light index.
    if (lit > 0.0f) {
        D3DLIGHT8 shine{};
        shine.Type = D3DLIGHT_DIRECTIONAL;
        // toward runs from the station to the point the sun direction marks at planet radius.
        const D3DXVECTOR3 toward = sun * PLANET_RADIUS - object.Position;
        D3DXVec3Normalize(&shine.Direction, &toward);
        const float r = object.Distance / PLANET_RADIUS;
        // k drops with the square of the distance in planet radii. With r = 2 and a dot of 0, k =
        // 1 / 4 * 0.8 = 0.2.
        const float k = (1.0f - D3DXVec3Dot(&shine.Direction, &sun)) / (r * r) * 0.8f;
        shine.Diffuse = {SUN_DIFFUSE.r * k, SUN_DIFFUSE.g * k, SUN_DIFFUSE.b * k, 0.0f};
        device->SetLight(PLANET_SHINE_LIGHT_INDEX, &shine);
        device->LightEnable(PLANET_SHINE_LIGHT_INDEX, TRUE);
    }
    device->SetLight(SUN_LIGHT_INDEX, &app.SunLight);
    // Beyond FAR_OBJECT_DISTANCE only the far sphere is drawn, with no nav lights.
    if (object.ViewerDistance > FAR_OBJECT_DISTANCE) {
        DrawFarObject(app, object);
    } else if (object.PolygonObject == POLYGON_STATION) {
        DrawNearModel(app, object, POLYGON_STATION, app.StationTexture);
        DrawObjectNavLights(app, app.PolygonObjects[POLYGON_STATION], object, fade);
    } else {
        // Any other model number draws the tactical station; only a real model's
        // nav lights are drawn with it.
        DrawNearModel(app, object, POLYGON_TACTICAL, app.TacticalTexture);
        if (object.PolygonObject < POLYGON_OBJECT_COUNT)
            DrawObjectNavLights(app, app.PolygonObjects[object.PolygonObject], object, fade);
    }
    // Restoring the diffuse and uploading it again means later objects are not lit with this
    // station's factor.
    app.SunLight.Diffuse = SUN_DIFFUSE;
    device->SetLight(SUN_LIGHT_INDEX, &app.SunLight);
    // Disabled only when it was enabled above, matching the same lit test.
    if (lit > 0.0f) device->LightEnable(PLANET_SHINE_LIGHT_INDEX, FALSE);
}

void DrawCity(CockpitApplication& app, const UniverseObject& object, float fade)
{
    IDirect3DDevice8* device = app.Device;
    // Fog is turned on for the city only when FogEnabled is exactly 1.
    if (FogEnabled == 1) device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    const float lit = SunlitDiffuse(app, object);
    if (lit > 0.0f) {
        // a is the distance from the planet radius. Inside ATMOSPHERE_TOP the ambient gains a
        // share m of SunAmbientStep, which is 1 at the surface and 0 at the top; a = top / 4 gives
        // m = 1 - 0.5 = 0.5. When the city is unlit, the ambient is not changed here.
        const float a = std::fabs(D3DXVec3Length(&object.Position) - PLANET_RADIUS);
        if (a < ATMOSPHERE_TOP) {
            const float m = 1.0f - std::sqrt(a / ATMOSPHERE_TOP);
            const ColorRgb& step = Atmosphere.SunAmbientStep;
            app.SunLight.Ambient = {SUN_AMBIENT.r + step.r * m, SUN_AMBIENT.g + step.g * m,
                                    SUN_AMBIENT.b + step.b * m, 0.0f};
        } else {
            app.SunLight.Ambient = SUN_AMBIENT;
        }
    }
    device->SetLight(SUN_LIGHT_INDEX, &app.SunLight);
    if (object.ViewerDistance > FAR_OBJECT_DISTANCE) {
        DrawFarObject(app, object);
    } else {
        // The near city draws the POLYGON_DEOIS model with the station texture, plus the station
        // model's nav lights.
        DrawNearModel(app, object, POLYGON_DEOIS, app.StationTexture);
        DrawObjectNavLights(app, app.PolygonObjects[POLYGON_STATION], object, fade);
    }
    // Both diffuse and ambient go back to their defaults, since this drawer changed both.
    app.SunLight.Diffuse = SUN_DIFFUSE;
    app.SunLight.Ambient = SUN_AMBIENT;
    device->SetLight(SUN_LIGHT_INDEX, &app.SunLight);
}

void DrawSurfaceMesh(CockpitApplication& app, const UniverseObject& object)
{
    IDirect3DDevice8* device = app.Device;
    device->SetRenderState(D3DRS_TEXTUREFACTOR, Atmosphere.RingTint);
    device->SetTexture(0, app.SurfaceMeshTexture);
    // Stage 1 adds the ring tint to stage 0's result as a + b - a*b, brightening without passing
    // 1. The stage is disabled again after the draw.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADDSMOOTH);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    device->SetTransform(D3DTS_WORLD, &object.WorldMatrix);
    DrawModel(device, app.PolygonObjects[POLYGON_FAR_SPHERE]);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
}

void DrawSkyBox(CockpitApplication& app, UniverseObject& object)
{
    IDirect3DDevice8* device = app.Device;
    device->SetRenderState(D3DRS_TEXTUREFACTOR, Atmosphere.SkyBoxTint);
    // Mixes tint and texture by the tint's alpha: tint * a + texture * (1 - a).
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    const VesselState* own = OwnVessel();
    const bool landed = own != nullptr && own->Landed == 1;
    // Linear filtering is used only when not landed. When landed the point filters stay, and the
    // restore below is skipped to match.
    if (!landed) {
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    }
    D3DXMATRIX spin;
    // Spins about z by the negated AngleB of the home object. WorldMatrix is rebuilt from
    // BaseMatrix each frame, so the spin never builds up.
    D3DXMatrixRotationZ(&spin, -UniverseObjects[HomeObjectIndex].AngleB);
    // Built on the far plane; its corners beyond it are kept, as the projection's
    // depth scale far / (far - near) is 1 in single precision.
    object.WorldMatrix = object.BaseMatrix * spin;
    device->SetTransform(D3DTS_WORLD, &object.WorldMatrix);
    device->SetTexture(0, app.WallTexture);
    device->SetStreamSource(0, app.SkyWallBuffer, MODEL_STRIDE);
    // The wall is a strip of 8 triangles (10 vertices) and the cap a list of 4 triangles (12
    // vertices).
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 8);
    device->SetTexture(0, app.FloorTexture);
    device->SetStreamSource(0, app.SkyCapBuffer, MODEL_STRIDE);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4);
    if (!landed) {
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    }
    // Puts stage 0 back to texture modulated by diffuse, which the other drawers expect.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
}

void DrawSun(CockpitApplication& app, const UniverseObject& object)
{
    IDirect3DDevice8* device = app.Device;
    device->SetRenderState(D3DRS_TEXTUREFACTOR, Atmosphere.SunDiscTint);
    device->SetTransform(D3DTS_WORLD, &object.WorldMatrix);
    // The sun texture times the tint is doubled. Blending ONE/INVSRCCOLOR gives dest' = src + dest
    // * (1 - src), so the disc brightens whatever is behind it without going over 1.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR);
    device->SetTexture(0, app.SunTexture);
    device->SetStreamSource(0, app.SunQuadBuffer, MODEL_STRIDE);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    // The sun light's direction is set only after the disc is drawn. Objects earlier in the table
    // this frame were lit with the direction this drawer set on its previous run.
    D3DXVec3Normalize(&app.SunLight.Direction, &object.Position);
    device->SetLight(SUN_LIGHT_INDEX, &app.SunLight);
}

void DrawHorizonRing(CockpitApplication& app)
{
    IDirect3DDevice8* device = app.Device;
    BYTE* data = nullptr;
    // The ring is refilled only when the buffer exists and locks; otherwise the last contents are
    // drawn and HorizonSunFactor keeps its old value.
    if (app.HorizonBuffer != nullptr && SUCCEEDED(app.HorizonBuffer->Lock(0, 0, &data, 0)) && data != nullptr) {
        HorizonVertex ring[HORIZON_VERTICES];
        HorizonSunFactor = FillHorizonRing(Atmosphere, ring);
        std::memcpy(data, ring, sizeof ring);
        app.HorizonBuffer->Unlock();
    }
    // Horizon vertices carry their own colour, so lighting and texturing are off and culling is
    // off so both sides show. Each setting, including the model FVF, is restored after the draw.
    device->SetVertexShader(HORIZON_VERTEX_FVF);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const D3DXMATRIX world = HorizonWorld(Atmosphere);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetStreamSource(0, app.HorizonBuffer, sizeof(HorizonVertex));
    // A strip of HORIZON_VERTICES vertices makes HORIZON_VERTICES - 2 triangles, here 388.
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, HORIZON_VERTICES - 2);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetVertexShader(MODEL_VERTEX_FVF);
}

void DrawClouds(CockpitApplication& app)
{
    IDirect3DDevice8* device = app.Device;
    device->SetRenderState(D3DRS_FOGCOLOR, Atmosphere.FogColor);
    device->SetRenderState(D3DRS_FOGEND, Bits(Atmosphere.FogEnd));
    device->SetRenderState(D3DRS_FOGSTART, Bits(Atmosphere.FogStart));
    if (FogEnabled == 1) device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    const ColorRgb& sky = Atmosphere.SkyColor;
    // The clouds get the sky colour as ambient and no direct sun.
    app.SunLight.Ambient = {sky.r, sky.g, sky.b, 0.0f};
    app.SunLight.Diffuse = {0.0f, 0.0f, 0.0f, 0.0f};
    device->SetLight(SUN_LIGHT_INDEX, &app.SunLight);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Besides blending, the alpha test discards texels that fail GREATER, so they write neither
    // colour nor depth.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);

    // Kept from frame to frame: over a pole the last good frame stays.
    static D3DXMATRIX frame(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    // On failure the frame is left as it was; before the first success it is the identity.
    CloudPuffFrame(Atmosphere.EyeOffset, &frame);
    device->SetStreamSource(0, app.CloudPuffBuffer, MODEL_STRIDE);
    CloudBubblePass(app.CloudPuffs);
    device->SetTexture(0, app.CloudTexture);
    const VesselState* own = OwnVessel();
    // Puff offsets are taken relative to the own vessel's position, or to the origin when there is
    // no own vessel.
    const D3DXVECTOR3 eye = own != nullptr ? own->Position : D3DXVECTOR3();
    for (CloudPuff& puff : app.CloudPuffs) {
        const D3DXVECTOR3 v = puff.Position + eye;
        puff.EyeDistanceSq = D3DXVec3LengthSq(&v);
        // Written as !(d < limit) so a NaN distance is also skipped; the limit is 128 squared.
        if (!(puff.EyeDistanceSq < CLOUD_DRAW_DISTANCE_SQ)) continue;
        D3DXMATRIX roll;
        D3DXMatrixRotationZ(&roll, puff.Roll);
        // The roll turns the puff about its own z before frame orients it. The translation row is
        // then replaced with the puff's eye-relative offset.
        D3DXMATRIX world = roll * frame;
        world._41 = v.x;
        world._42 = v.y;
        world._43 = v.z;
        device->SetTransform(D3DTS_WORLD, &world);
        // Each puff is 6 triangles from the start of the shared puff buffer.
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 6);
    }

    app.SunLight.Diffuse = SUN_DIFFUSE;
    app.SunLight.Ambient = SUN_AMBIENT;
    device->SetLight(SUN_LIGHT_INDEX, &app.SunLight);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
}

}  // namespace

// The two branches meet at 19 km, where both give about 0.872, so the size has no jump there.
float StationNavLightSize(float d) { return d > 19.0f ? d / 21.794495f : 0.2f * std::sqrt(d); }

float FillHorizonRing(const AtmosphereFrame& frame, HorizonVertex out[HORIZON_VERTICES])
{
    // q is the share of the fog distance left beyond the horizon, clamped to 0..1, and alpha is (1
    // - q) * 255. A horizon at half the fog end gives alpha 127; at or above ATMOSPHERE_TOP, q
    // stays 0 and alpha is 255.
    float q = 0.0f;
    if (frame.AltitudeMSL < ATMOSPHERE_TOP) {
        q = (frame.FogEnd - frame.HorizonDistance) / frame.FogEnd;
        q = q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
        // A NaN q, as 0 / 0 gives, passes the clamp unchanged and is set to 0 here.
        if (std::isnan(q)) q = 0.0f;
    }
    const DWORD alpha = static_cast<DWORD>(static_cast<int>((1.0f - q) * 255.0f)) & 0xFF;
    float sunFactor = 0.0f;
    for (int i = 0; i < HORIZON_RING_PAIRS; ++i) {
        const float theta = static_cast<float>(i) * frame.HorizonStep;
        const float c = std::cos(theta), s = std::sin(theta);
        const D3DXVECTOR3 inner(c * frame.HorizonRadius, s * frame.HorizonRadius, -frame.HorizonDepth);
        D3DXVECTOR3 d;
        // The inner vertex is turned into a world direction by HorizonFrame and normalized.
        D3DXVec3TransformNormal(&d, &inner, &frame.HorizonFrame);
        D3DXVec3Normalize(&d, &d);
        const float side = -D3DXVec3Dot(&d, &frame.FrameSunDirection);
        // f rises from 0 at side -0.3 to 1 at side 0; side = -0.15 gives f = 0.5.
        const float f = side < -0.3f ? 0.0f : (side < 0.0f ? (side + 0.3f) / 0.3f : 1.0f);
        if (i == HORIZON_SUN_PAIR) sunFactor = f;
        const ColorRgb& haze = frame.HazeColor;
        // Each haze channel times f is truncated and masked to one byte, with the shared alpha on
        // top.
        const D3DCOLOR colour = (alpha << 24) | ((static_cast<DWORD>(static_cast<int>(haze.r * f)) & 0xFF) << 16) |
                                ((static_cast<DWORD>(static_cast<int>(haze.g * f)) & 0xFF) << 8) |
                                (static_cast<DWORD>(static_cast<int>(haze.b * f)) & 0xFF);
        out[2 * i] = {inner, colour};
        // Outer vertices all take RingTint and do not depend on the sun.
        out[2 * i + 1] = {D3DXVECTOR3(c * frame.RingRadius, s * frame.RingRadius, frame.RingDrop - frame.HorizonDepth),
                          frame.RingTint};
    }
    // The closing pair repeats angle 0 so the strip meets itself. Its inner colour is copied from
    // the last pair, not the first.
    out[2 * HORIZON_RING_PAIRS] = {D3DXVECTOR3(frame.HorizonRadius, 0.0f, -frame.HorizonDepth),
                                   out[2 * (HORIZON_RING_PAIRS - 1)].Colour};
    out[2 * HORIZON_RING_PAIRS + 1] = {D3DXVECTOR3(frame.RingRadius, 0.0f, frame.RingDrop - frame.HorizonDepth),
                                       frame.RingTint};
    return sunFactor;
}

bool CloudPuffFrame(const D3DXVECTOR3& eyeOffset, D3DXMATRIX* frame)
{
    // Look-at from the origin toward the eye direction, with up along -z; its inverse carries puff
    // axes into world space. Over a pole, or with a zero offset, the view degenerates, so a null
    // inverse or any non-finite entry returns false without writing frame.
    const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f), up(0.0f, 0.0f, -1.0f);
    D3DXVECTOR3 at;
    D3DXVec3Normalize(&at, &eyeOffset);
    D3DXMATRIX look, inverse;
    D3DXMatrixLookAtLH(&look, &origin, &at, &up);
    if (D3DXMatrixInverse(&inverse, nullptr, &look) == nullptr) return false;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!std::isfinite(inverse.m[r][c])) return false;
        }
    }
    *frame = inverse;
    return true;
}

HRESULT DrawUniverseObjects(CockpitApplication& app)
{
    for (int i = 0; i < UNIVERSE_OBJECT_COUNT; ++i) {
        UniverseObject& object = UniverseObjects[i];
        // Only kinds 1 and above get their distance refreshed from the translation row; the others
        // keep the stored value.
        if (object.Kind >= 1) {
            const D3DXVECTOR3 placed(object.WorldMatrix._41, object.WorldMatrix._42, object.WorldMatrix._43);
            object.ViewerDistance = D3DXVec3Length(&placed);
        }
        // Fade falls linearly to 0 at 380 and goes negative beyond; 95 gives 0.75.
        const float fade = 1.0f - object.ViewerDistance / OBJECT_FADE_DISTANCE;
        switch (object.Kind) {
        case KIND_CITY: DrawCity(app, object, fade); break;
        case KIND_STATION: DrawStation(app, object, fade); break;
        case KIND_HOME_PLANET: DrawPlanet(app); break;
        case KIND_SURFACE_MESH: DrawSurfaceMesh(app, object); break;
        case KIND_SKY_BOX: DrawSkyBox(app, object); break;
        case KIND_SUN: DrawSun(app, object); break;
        case KIND_HORIZON_RING: DrawHorizonRing(app); break;
        case KIND_CLOUDS:
            // Compared with the global AltitudeMSL, so the cloud layer is skipped at and above
            // CLOUD_ALTITUDE.
            if (AltitudeMSL < CLOUD_ALTITUDE) DrawClouds(app);
            break;
        default: break;
        }
    }
    return S_OK;
}
