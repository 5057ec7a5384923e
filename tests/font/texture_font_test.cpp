// The texture font through a recording device on the headless GL device:
// the atlas, the state blocks, batching, measuring, the vertex table, and
// one glyph drawn pixel for pixel.
#include <cstring>
#include <string>

#include "framework/texture_font.h"
#include "tests/font/font_fixture.h"

namespace {

using FontTest = RecordedDevice;

// The glyph table holds texture coordinates from 0 to 1 as left, top, right, bottom. The span
// times the atlas size gives texels; for example, a span of 0.1 on a 256 atlas is 25.6 texels.
float CellWidth(const TextureFont& f, int c) { return (f.Glyph(c)[2] - f.Glyph(c)[0]) * static_cast<float>(f.AtlasWidth()); }
float CellHeight(const TextureFont& f, int c) { return (f.Glyph(c)[3] - f.Glyph(c)[1]) * static_cast<float>(f.AtlasHeight()); }

// No device is involved, so no atlas exists. Releasing is harmless even twice, and measuring sums
// widths that are still zero. Null arguments and any drawing fail with E_FAIL.
TEST(TextureFontObject, ConstructionCutsTheNameAndReleasesAreHarmless) {
    const std::string longName(100, 'x');
    TextureFont font(longName.c_str(), 12, FONT_BOLD);
    // The 100-character name comes back cut to 79 characters.
    EXPECT_EQ(std::strlen(font.FaceName()), 79u);
    EXPECT_EQ(font.ReleaseBuffers(), S_OK);
    EXPECT_EQ(font.ReleaseAtlas(), S_OK);
    EXPECT_EQ(font.ReleaseBuffers(), S_OK);
    SIZE extent{};
    EXPECT_EQ(font.MeasureText("abc", &extent), S_OK);
    EXPECT_EQ(extent.cx, 0);
    EXPECT_EQ(font.MeasureText(nullptr, &extent), E_FAIL);
    EXPECT_EQ(font.MeasureText("a", nullptr), E_FAIL);
    EXPECT_EQ(font.DrawText2D(0, 0, 0xFFFFFFFF, "a"), E_FAIL);
    EXPECT_EQ(font.DrawText3D("a"), E_FAIL);
}

// The four cases are the boundaries: heights up to 20 get a 256 atlas, 21 to 40 a 512 one, and 41
// a 1024 one. TextScale stays 1 while the device allows that size.
TEST_F(FontTest, AtlasSizeFollowsTheHeightAndTheDeviceLimit) {
    const struct {
        DWORD height;
        DWORD size;
    } cases[] = {{20, 256}, {21, 512}, {40, 512}, {41, 1024}};
    for (const auto& c : cases) {
        TextureFont font("Arial", c.height, 0);
        ASSERT_EQ(font.BuildGlyphAtlas(device_), S_OK);
        EXPECT_EQ(font.AtlasWidth(), c.size) << c.height;
        EXPECT_EQ(font.AtlasHeight(), c.size);
        EXPECT_EQ(font.TextScale(), 1.0f);
    }
    // A device limited to 256 texels: a 30-point font is built at half size,
    // the size a 15-point font has at full scale.
    device_->maxTextureSize = 256;
    // By the table above, 30 would need 512. Under the 256 limit the font is rasterised at half
    // scale, which lands it in the same class as a 15-point font at full scale.
    TextureFont big("Arial", 30, 0);
    ASSERT_EQ(big.BuildGlyphAtlas(device_), S_OK);
    EXPECT_EQ(big.AtlasWidth(), 256u);
    EXPECT_EQ(big.TextScale(), 0.5f);
    TextureFont half("Arial", 15, 0);
    half.BuildGlyphAtlas(device_);
    // Cells are compared in texels, so equal sizes show that both fonts were rasterised at the
    // same pixel size.
    EXPECT_EQ(CellHeight(big, ' '), CellHeight(half, ' '));
    EXPECT_EQ(CellWidth(big, 'W'), CellWidth(half, 'W'));
}

TEST_F(FontTest, HudFontAtlasLayout) {
    TextureFont font("Arial", 12, FONT_BOLD);
    ASSERT_EQ(font.BuildGlyphAtlas(device_), S_OK);
    EXPECT_EQ(font.AtlasWidth(), 256u);
    EXPECT_EQ(font.TextScale(), 1.0f);
    const float row = CellHeight(font, ' ');
    EXPECT_GE(row, 16.0f);  // ascent + descent of a 16-pixel font
    EXPECT_LE(row, 20.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(font.Glyph(127)[i], 0.0f) << "code 127 is never rasterised";
    // Cells run left to right with one free column, and a new row starts with
    // x = 0 one free row lower when the cell and its gap would not fit.
    for (int c = 33; c < 127; ++c) {
        EXPECT_EQ(CellHeight(font, c), row) << c;
        const float* prev = font.Glyph(c - 1);
        const float* cur = font.Glyph(c);
        // The same top coordinate means the same row; for example, a cell ending at texel 40 puts
        // the next one at 41.
        if (cur[1] == prev[1]) {
            EXPECT_FLOAT_EQ(cur[0] * 256.0f, prev[2] * 256.0f + 1.0f) << c;
        } else {
            EXPECT_EQ(cur[0], 0.0f) << c;
            EXPECT_FLOAT_EQ(cur[1] * 256.0f, prev[1] * 256.0f + row + 1.0f) << c;
            // The wrap happened because the previous end, a gap, this cell and another gap would
            // pass 256. For example, a previous cell ending at 240 and a 16-wide cell need 240 + 1
            // + 16 + 1 = 258.
            EXPECT_GT(prev[2] * 256.0f + 1.0f + CellWidth(font, c) + 1.0f, 256.0f) << c;
        }
        // No cell reaches past the atlas's right edge.
        EXPECT_LE(cur[2], 1.0f);
    }
    EXPECT_GT(CellWidth(font, 'W'), CellWidth(font, 'i'));
    // Texels are white with a 4-bit alpha, or fully transparent black.
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(font.Atlas()->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    int opaque = 0, clear = 0;
    for (int y = 0; y < 256; ++y) {
        // Rows step by Pitch rather than 256 × 2 bytes, since a locked row may be padded.
        const auto* row16 = reinterpret_cast<const std::uint16_t*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 256; ++x) {
            const std::uint16_t t = row16[x];
            if (t == 0) {
                ++clear;
            } else {
                // The low 12 bits all set means white in R, G and B; only the top 4 bits, the
                // alpha, differ between non-empty texels.
                EXPECT_EQ(t & 0x0FFF, 0x0FFF);
                if (t == 0xFFFF) ++opaque;
            }
        }
    }
    font.Atlas()->UnlockRect(0);
    EXPECT_GT(opaque, 100) << "bold strokes reach full coverage";
    // 256 × 128 = 32,768, so more than half the atlas is clear, meaning the glyph rows fill less
    // than the top half.
    EXPECT_GT(clear, 256 * 128) << "below the last row the atlas stays empty";
}

// CreateBuffers makes one vertex buffer and then records the same 30 settings twice, each time
// between BeginStateBlock and EndStateBlock: 1 + 2 × 32 calls. The two blocks get distinct nonzero
// handles, which ReleaseBuffers deletes again.
TEST_F(FontTest, StateBlockRecordsTheThirtySettingsInOrderTwice) {
    TextureFont font("Arial", 12, FONT_BOLD);
    font.BuildGlyphAtlas(device_);
    device_->Clear();
    ASSERT_EQ(font.CreateBuffers(), S_OK);
    const auto& calls = device_->calls;
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "CreateVertexBuffer");
    // 8400 bytes is 50 glyphs × 6 vertices × 28 bytes, the seven 4-byte fields of a ScreenVertex,
    // so the buffer holds one full 2D batch.
    EXPECT_EQ(calls[0].args, (std::vector<DWORD>{8400, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT}));
    const std::vector<std::vector<DWORD>> expected = {
        {0, 1},
        {D3DRS_ZENABLE, FALSE},
        {D3DRS_ALPHABLENDENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_ALPHATESTENABLE, TRUE},
        {D3DRS_ALPHAREF, 8},
        {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL},
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_EDGEANTIALIAS, FALSE},
        {D3DRS_CLIPPLANEENABLE, 0},
        {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
        {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
        {D3DRS_FOGENABLE, FALSE},
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE},
        {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
        {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
        {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
        {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
        {0, D3DTSS_MINFILTER, D3DTEXF_POINT},
        {0, D3DTSS_MAGFILTER, D3DTEXF_POINT},
        {0, D3DTSS_MIPFILTER, D3DTEXF_NONE},
        {0, D3DTSS_TEXCOORDINDEX, 0},
        {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
        {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
        {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    };
    const char* kinds[] = {"SetTexture", "SetRenderState", "SetTextureStageState"};
    ASSERT_EQ(calls.size(), 1u + 2u * 32u);
    for (int block = 0; block < 2; ++block) {
        // Block 0 starts at index 1, right after CreateVertexBuffer, and block 1 at 33. Within a
        // block come Begin, the 30 settings, then End at base + 31.
        const size_t base = 1 + static_cast<size_t>(block) * 32;
        EXPECT_EQ(calls[base].name, "BeginStateBlock");
        for (size_t i = 0; i < expected.size(); ++i) {
            const DeviceCall& c = calls[base + 1 + i];
            // Entry 0 is a SetTexture, entries 1 to 16 are render states, and 17 to 29 are
            // texture-stage states; that is how the expected kind is picked by index.
            const char* kind = i == 0 ? kinds[0] : i < 17 ? kinds[1] : kinds[2];
            EXPECT_EQ(c.name, kind) << i;
            EXPECT_EQ(c.args, expected[i]) << "setting " << i + 1;
        }
        EXPECT_EQ(calls[base + 31].name, "EndStateBlock");
    }
    EXPECT_NE(font.SavedStateBlock(), 0u);
    EXPECT_NE(font.DrawingStateBlock(), 0u);
    EXPECT_NE(font.SavedStateBlock(), font.DrawingStateBlock());
    // Released before a reset: the buffer and both blocks.
    device_->Clear();
    font.ReleaseBuffers();
    EXPECT_EQ(device_->Named("DeleteStateBlock").size(), 2u);
    EXPECT_EQ(font.VertexBuffer(), nullptr);
    EXPECT_EQ(font.SavedStateBlock(), 0u);
}

// Builds the atlas and buffers for every test and then clears the record, so a test sees only the
// calls from its own drawing.
class DrawingFont : public FontTest {
protected:
    void SetUp() override {
        FontTest::SetUp();
        font_ = std::make_unique<TextureFont>("Arial", 12, FONT_BOLD);
        ASSERT_EQ(font_->BuildGlyphAtlas(device_), S_OK);
        ASSERT_EQ(font_->CreateBuffers(), S_OK);
        device_->Clear();
    }
    void TearDown() override {
        // The font is destroyed before the base TearDown, whose check on gl_'s count comes after
        // it.
        font_.reset();
        FontTest::TearDown();
    }
    std::vector<DeviceCall> Draws() const { return device_->Named("DrawPrimitive"); }
    std::unique_ptr<TextureFont> font_;
};

// Each glyph is two triangles with corners bottom-left, top-left, bottom-right, top-right,
// bottom-right, top-left. Every x and y is moved by -0.5, so x 10 becomes 9.5. The texture
// coordinates follow the same corner order.
TEST_F(DrawingFont, TheVertexTableWithItsHalfPixelOffset) {
    ASSERT_EQ(font_->DrawText2D(10, 20, 0xFF102030, "A"), S_OK);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    // The arguments are primitive type, start vertex and primitive count: one glyph gives two
    // triangles.
    EXPECT_EQ(draws[0].args, (std::vector<DWORD>{D3DPT_TRIANGLELIST, 0, 2}));
    EXPECT_EQ(draws[0].fvf, 0x144u);
    ASSERT_EQ(draws[0].vertices.size(), 6 * sizeof(ScreenVertex));
    ScreenVertex v[6];
    std::memcpy(v, draws[0].vertices.data(), sizeof(v));
    const float* g = font_->Glyph('A');
    const float w = CellWidth(*font_, 'A'), h = CellHeight(*font_, 'A');
    const float ex[6] = {10 - 0.5f, 10 - 0.5f, 10 + w - 0.5f, 10 + w - 0.5f, 10 + w - 0.5f, 10 - 0.5f};
    const float ey[6] = {20 + h - 0.5f, 20 - 0.5f, 20 + h - 0.5f, 20 - 0.5f, 20 + h - 0.5f, 20 - 0.5f};
    const float eu[6] = {g[0], g[0], g[2], g[2], g[2], g[0]};
    const float ev[6] = {g[3], g[1], g[3], g[1], g[3], g[1]};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, ex[i]) << i;
        EXPECT_FLOAT_EQ(v[i].y, ey[i]) << i;
        EXPECT_FLOAT_EQ(v[i].z, 0.9f);
        EXPECT_FLOAT_EQ(v[i].rhw, 1.0f);
        EXPECT_EQ(v[i].colour, 0xFF102030u);
        EXPECT_EQ(v[i].tu, eu[i]) << i;
        EXPECT_EQ(v[i].tv, ev[i]) << i;
    }
    // The call sequence around the drawing.
    const auto& c = device_->calls;
    ASSERT_GE(c.size(), 5u);
    // The caller's state is captured into the saved block before the drawing block is applied, and
    // the saved block is applied last, so the draw ends with the caller's state back.
    EXPECT_EQ(c[0].name, "CaptureStateBlock");
    EXPECT_EQ(c[0].args[0], font_->SavedStateBlock());
    EXPECT_EQ(c[1].name, "ApplyStateBlock");
    EXPECT_EQ(c[1].args[0], font_->DrawingStateBlock());
    EXPECT_EQ(c[2].name, "SetVertexShader");
    EXPECT_EQ(c[2].args[0], 0x144u);
    EXPECT_EQ(c.back().name, "ApplyStateBlock");
    EXPECT_EQ(c.back().args[0], font_->SavedStateBlock());
}

// A batch holds 50 glyphs, or 100 triangles, and a 51st glyph starts a second draw of 2. Spaces
// add no triangles, so 50 letters with spaces between them still fit one batch. An empty string
// issues no draw.
TEST_F(DrawingFont, FiftyGlyphsADrawAndSpacesDoNotCount) {
    font_->DrawText2D(0, 0, 0xFFFFFFFF, std::string(50, 'x').c_str());
    auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args[2], 100u);
    device_->Clear();
    font_->DrawText2D(0, 0, 0xFFFFFFFF, std::string(51, 'x').c_str());
    draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].args[2], 100u);
    EXPECT_EQ(draws[1].args[2], 2u);
    EXPECT_EQ(device_->Named("Lock").size(), 0u);  // buffer locks are not device calls
    device_->Clear();
    std::string spaced;
    for (int i = 0; i < 50; ++i) spaced += "x ";
    font_->DrawText2D(0, 0, 0xFFFFFFFF, spaced.c_str());
    draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args[2], 100u);
    device_->Clear();
    font_->DrawText2D(0, 0, 0xFFFFFFFF, "");
    EXPECT_TRUE(Draws().empty());
}

// The buffer's 8400 bytes fit 43 glyphs of six 32-byte mesh vertices (8256 bytes); a 44th would
// need 8448, so it goes to a second draw.
TEST_F(DrawingFont, TextIn3DBatchesFortyThreeGlyphs) {
    font_->DrawText3D(std::string(43, 'x').c_str());
    auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args[2], 86u);
    EXPECT_EQ(draws[0].fvf, 0x112u);
    device_->Clear();
    font_->DrawText3D(std::string(44, 'x').c_str());
    draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].args[2], 86u);
    EXPECT_EQ(draws[1].args[2], 2u);
}

// Three W's give 18 vertices. Centring puts the middle of the text box on the origin, so min + max
// is near 0 on both axes. The height check shows one unit of 3D text per ten texels of cell.
TEST_F(DrawingFont, CentredTextIn3DSitsOnTheOrigin) {
    font_->DrawText3D("WWW", TEXT_CENTERED | TEXT_TWO_SIDED);
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto* v = reinterpret_cast<const MeshVertex*>(draws[0].vertices.data());
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (int i = 0; i < 18; ++i) {
        minX = std::min(minX, v[i].position.x);
        maxX = std::max(maxX, v[i].position.x);
        minY = std::min(minY, v[i].position.y);
        maxY = std::max(maxY, v[i].position.y);
        EXPECT_EQ(v[i].normal.z, -1.0f);
    }
    EXPECT_NEAR(minX + maxX, 0.0f, 0.1f);  // the extent is cut to whole texels
    EXPECT_NEAR(minY + maxY, 0.0f, 0.1f);
    EXPECT_FLOAT_EQ(maxY - minY, CellHeight(*font_, 'W') / 10.0f);
    // Two-sided: culling off after the drawing block, restored by the saved one.
    bool sawCullNone = false;
    for (const auto& c : device_->calls) {
        if (c.name == "SetRenderState" && c.args == std::vector<DWORD>{D3DRS_CULLMODE, D3DCULL_NONE}) sawCullNone = true;
    }
    EXPECT_TRUE(sawCullNone);
    // CCW is read back from gl_ after the draw, so the culling change made for the two-sided draw
    // was undone by the saved block.
    DWORD cull = 0;
    gl_->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, static_cast<DWORD>(D3DCULL_CCW));
}

// Width is the widest row and height is one row per line. Tab, carriage return and codes from 128
// up add nothing. An empty string still measures one row high.
TEST_F(DrawingFont, MeasuringRowsAndSkippedCodes) {
    SIZE ab{}, abc{}, c{}, empty{}, skipped{};
    ASSERT_EQ(font_->MeasureText("AB", &ab), S_OK);
    ASSERT_EQ(font_->MeasureText("AB\nC", &abc), S_OK);
    ASSERT_EQ(font_->MeasureText("C", &c), S_OK);
    // The row height and the expected widths are truncated to LONG, as the measured sizes are.
    const LONG row = static_cast<LONG>(CellHeight(*font_, ' '));
    EXPECT_EQ(ab.cx, static_cast<LONG>(CellWidth(*font_, 'A') + CellWidth(*font_, 'B')));
    EXPECT_EQ(abc.cx, std::max(ab.cx, c.cx));
    EXPECT_EQ(abc.cy, 2 * row);
    ASSERT_EQ(font_->MeasureText("", &empty), S_OK);
    EXPECT_EQ(empty.cx, 0);
    EXPECT_EQ(empty.cy, row);
    ASSERT_EQ(font_->MeasureText("A\tB\r\x80\xff", &skipped), S_OK);
    EXPECT_EQ(skipped.cx, ab.cx);
    EXPECT_EQ(skipped.cy, row);

    // Drawn: the third letter starts at the same x, one row lower.
    font_->DrawText2D(10, 20, 0xFFFFFFFF, "AB\nC\t\x90");
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].args[2], 6u);
    const auto* v = reinterpret_cast<const ScreenVertex*>(draws[0].vertices.data());
    // The newline returns to the starting x, so C's top-left sits at 10 - 0.5 and one row below
    // 20.
    EXPECT_FLOAT_EQ(v[12 + 1].x, 9.5f);
    EXPECT_FLOAT_EQ(v[12 + 1].y, 20.0f + static_cast<float>(row) - 0.5f);
}

// TEXT_FILTERED switches stage 0 to linear minification for the draw. Afterwards the caller's
// anisotropic and point filters, disabled blending and empty texture slot must all be back.
TEST_F(DrawingFont, FilteredDrawingRestoresTheCallersFilters) {
    gl_->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC);
    gl_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    gl_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    font_->DrawText2D(0, 0, 0xFFFFFFFF, "abc", TEXT_FILTERED);
    bool linear = false;
    for (const auto& c : device_->calls) {
        if (c.name == "SetTextureStageState" && c.args == std::vector<DWORD>{0, D3DTSS_MINFILTER, D3DTEXF_LINEAR}) linear = true;
    }
    EXPECT_TRUE(linear);
    DWORD v = 0;
    gl_->GetTextureStageState(0, D3DTSS_MINFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_ANISOTROPIC));
    gl_->GetTextureStageState(0, D3DTSS_MAGFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    gl_->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(FALSE));
    // t is seeded with a non-null value, so the check below passes only if GetTexture writes null.
    IDirect3DBaseTexture8* t = reinterpret_cast<IDirect3DBaseTexture8*>(1);
    gl_->GetTexture(0, &t);
    EXPECT_EQ(t, nullptr) << "the atlas stayed bound";
}

// Point sampling with the cell placed on whole pixels maps one texel to one pixel. The red channel
// must therefore equal the texel's 4-bit alpha × 17 over the cleared black; for example, alpha 8
// gives 136. The one-pixel border around the cell must stay black.
TEST_F(DrawingFont, OneGlyphDrawnWithPointSamplingMatchesItsCell) {
    gl_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    ASSERT_EQ(font_->DrawText2D(10, 20, 0xFFFFFFFF, "R"), S_OK);
    const auto pixels = Pixels();
    const float* g = font_->Glyph('R');
    // Adding 0.5 rounds the float texture coordinates and sizes to whole texels.
    const int cx = static_cast<int>(g[0] * 256.0f + 0.5f), cy = static_cast<int>(g[1] * 256.0f + 0.5f);
    const int w = static_cast<int>(CellWidth(*font_, 'R') + 0.5f), h = static_cast<int>(CellHeight(*font_, 'R') + 0.5f);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(font_->Atlas()->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    int covered = 0;
    for (int y = -1; y <= h; ++y) {
        for (int x = -1; x <= w; ++x) {
            unsigned expected = 0;
            if (x >= 0 && y >= 0 && x < w && y < h) {
                const auto* row = reinterpret_cast<const std::uint16_t*>(static_cast<const BYTE*>(lr.pBits) + (cy + y) * lr.Pitch);
                expected = (row[cx + x] >> 12) * 17u;  // white at the texel's alpha over black
                if (expected) ++covered;
            }
            // 128 is the back buffer's width from Windowed(). The cell's top-left lands on pixel
            // (10, 20) because the -0.5 offset lines texels up with pixels.
            const unsigned red = (pixels[static_cast<size_t>(20 + y) * 128 + static_cast<size_t>(10 + x)] >> 16) & 0xFF;
            EXPECT_NEAR(static_cast<int>(red), static_cast<int>(expected), 1) << x << "," << y;
        }
    }
    font_->Atlas()->UnlockRect(0);
    EXPECT_GT(covered, 20);
}

TEST_F(DrawingFont, ColourAlphaBelowTheReferenceDrawsNothing) {
    gl_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // The drawing block passes alpha of 8 or more. A vertex alpha of 0 or 7, modulated by any
    // texel alpha, stays below 8, so no pixel is written.
    font_->DrawText2D(10, 20, 0x00FFFFFF, "RRRR");
    font_->DrawText2D(10, 40, 0x07FFFFFF, "RRRR");  // at most 7 after modulation
    for (std::uint32_t p : Pixels()) ASSERT_EQ(p & 0xFFFFFF, 0u);
}

TEST_F(DrawingFont, ScaledTextSpansTheViewport) {
    // A row as tall as the whole viewport, starting at the top-left corner.
    font_->DrawScaledText(-1.0f, -1.0f, 0.25f, 0.5f, 1.0f, 0xFFFFFFFF, "H");
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto* v = reinterpret_cast<const ScreenVertex*>(draws[0].vertices.data());
    // From the expectations: -1, -1 is the top-left pixel, and the fifth argument 1.0 makes a row
    // as tall as the 64-pixel height. So a glyph is 64 / row × its cell height tall, and widths
    // scale by 128 × 0.5 / row. The third argument becomes z.
    const float row = CellHeight(*font_, ' ');
    EXPECT_FLOAT_EQ(v[1].x, -0.5f);
    EXPECT_FLOAT_EQ(v[1].y, -0.5f);
    EXPECT_FLOAT_EQ(v[0].y, 64.0f * 1.0f / row * CellHeight(*font_, 'H') - 0.5f);
    EXPECT_FLOAT_EQ(v[2].x, 128.0f * 0.5f / row * CellWidth(*font_, 'H') - 0.5f);
    EXPECT_FLOAT_EQ(v[0].z, 0.25f);
}

// Three failures are checked. With texture locks failing, building fails and logs to stderr, yet
// the glyph table is still filled. A CreateTexture failure is returned and leaves no atlas. A
// CreateVertexBuffer failure is returned before any state block is begun, and drawing then fails.
TEST_F(FontTest, FailuresAreReportedAndNeverWrittenThrough) {
    {
        TextureFont font("Arial", 12, 0);
        device_->failTextureLocks = true;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(FAILED(font.BuildGlyphAtlas(device_)));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("atlas cannot be locked"), std::string::npos);
        device_->failTextureLocks = false;
        EXPECT_GT(CellWidth(font, 'A'), 0.0f) << "the glyph table is still filled";
    }
    {
        TextureFont font("Arial", 12, 0);
        device_->failures["CreateTexture"] = E_OUTOFMEMORY;
        EXPECT_EQ(font.BuildGlyphAtlas(device_), E_OUTOFMEMORY);
        EXPECT_EQ(font.Atlas(), nullptr);
        device_->failures.clear();
        device_->failures["CreateVertexBuffer"] = D3DERR_OUTOFVIDEOMEMORY;
        EXPECT_EQ(font.CreateBuffers(), D3DERR_OUTOFVIDEOMEMORY);
        EXPECT_EQ(font.SavedStateBlock(), 0u);
        EXPECT_EQ(device_->Named("BeginStateBlock").size(), 0u);
        EXPECT_EQ(font.DrawText2D(0, 0, 0xFFFFFFFF, "x"), E_FAIL);
        device_->failures.clear();
    }
    // The device's reset goes through once the buffers are released.
    TextureFont font("Arial", 12, 0);
    font.BuildGlyphAtlas(device_);
    font.CreateBuffers();
    D3DPRESENT_PARAMETERS p = Windowed();
    EXPECT_TRUE(FAILED(device_->Reset(&p)));
    font.ReleaseBuffers();
    EXPECT_EQ(device_->Reset(&p), D3D_OK);
    EXPECT_EQ(font.CreateBuffers(), S_OK);
    EXPECT_EQ(font.DrawText2D(0, 0, 0xFFFFFFFF, "ok"), S_OK);
}

}  // namespace

#include "framework/glyph_raster.h"

namespace {

// Height 0 gives a font that cannot be made. Building returns E_FAIL but still leaves a 256 atlas
// of zero texels and a zero glyph table.
TEST_F(FontTest, AFontThatCannotBeMadeLeavesAZeroedAtlas) {
    TextureFont font("Arial", 0, 0);
    EXPECT_EQ(font.BuildGlyphAtlas(device_), E_FAIL);
    ASSERT_NE(font.Atlas(), nullptr);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(font.Atlas()->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < 256; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 256; ++x) ASSERT_EQ(row[x], 0u) << x << "," << y;
    }
    font.Atlas()->UnlockRect(0);
    for (int c = 32; c < 128; ++c) EXPECT_EQ(font.Glyph(c)[2], 0.0f);
    ASSERT_EQ(font.CreateBuffers(), S_OK);
    EXPECT_EQ(font.DrawText2D(0, 0, 0xFFFFFFFF, "zero-sized glyphs"), S_OK);
    // Buffers and drawing still succeed with zero-sized glyphs, including scaled text, whose row
    // height here is 0.
    EXPECT_EQ(font.DrawScaledText(0, 0, 0.5f, 0.1f, 0.1f, 0xFFFFFFFF, "no division by a zero row"), S_OK);
}

// Glyphs drawn partly outside a 24 × 12 raster are clipped: the buffer keeps its 288 entries, and
// the parts inside still light some pixels.
TEST(GlyphRasterClip, GlyphsAtTheEdgesStayInsideTheBuffer) {
    auto raster = GlyphRaster::Create("Arial", 16, true, false, 24, 12);
    ASSERT_NE(raster, nullptr);
    raster->DrawChar(18, 4, 'W');   // past the right and bottom edges
    raster->DrawChar(-6, -9, 'g');  // past the left and top edges
    ASSERT_EQ(raster->Pixels().size(), 24u * 12u);
    int lit = 0;
    for (std::uint32_t p : raster->Pixels()) lit += (p & 0xFF) != 0;
    EXPECT_GT(lit, 0);
}

}  // namespace
