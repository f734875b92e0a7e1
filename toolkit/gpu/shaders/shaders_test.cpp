#include "toolkit/gpu/shaders/shaders.h"

#include <gtest/gtest.h>

#include <string>

namespace vetra::gpu::shaders {
namespace {

using driver::ShaderSource;

TEST(Shaders, EveryStageHasAllForms) {
  const ShaderSource* all[] = {&shader_blit_vert,      &shader_blit_frag[0],   &shader_blit_frag[1],
                               &shader_blit_frag[2],   &shader_cover_vert,     &shader_cover_frag[0],
                               &shader_cover_frag[1],  &shader_cover_frag[2],  &shader_stencil_vert,
                               &shader_stencil_frag,   &shader_intersect_vert, &shader_intersect_frag,
                               &shader_batch_vert,     &shader_batch_frag[0],  &shader_batch_frag[1],
                               &shader_batch_frag[2]};
  for (const ShaderSource* s : all) {
    SCOPED_TRACE(std::string(s->Name));
    EXPECT_TRUE(s->GLSL100ES.starts_with("#version 100"));
    EXPECT_TRUE(s->GLSL150.starts_with("#version 150"));
    ASSERT_GE(s->SPIRV.size(), 20u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->SPIRV.data()) % 4, 0u);
    EXPECT_EQ(s->SPIRV[0] | s->SPIRV[1] << 8 | s->SPIRV[2] << 16 | uint32_t(s->SPIRV[3]) << 24, 0x07230203u);
    EXPECT_TRUE(s->StorageImages.empty() && s->StorageBuffers.empty());
  }
  EXPECT_EQ(shader_blit_frag[1].Name, "blit.frag");
  EXPECT_EQ(shader_intersect_vert.Name, "intersect.vert");
}

TEST(Shaders, StencilInputsInLocationOrder) {
  const auto& in = shader_stencil_vert.Inputs;
  ASSERT_EQ(in.size(), 5u);
  const char* names[] = {"corner", "maxy", "from", "ctrl", "to"};
  const int sizes[] = {1, 1, 2, 2, 2};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(in[i].Name, names[i]);
    EXPECT_EQ(in[i].Location, i);
    EXPECT_EQ(in[i].Size, sizes[i]);
    EXPECT_EQ(in[i].Type, driver::DataFloat);
  }
  EXPECT_TRUE(shader_stencil_frag.Inputs.empty());
}

TEST(Shaders, UniformBlocksKeepTheirOffsets) {
  // The fragment values sit near the end of the shared record, under a stage-own instance name.
  const auto& col = shader_cover_frag[0].Uniforms;
  ASSERT_EQ(col.Locations.size(), 1u);
  EXPECT_EQ(col.Locations[0].Name, "_color.color");
  EXPECT_EQ(col.Locations[0].Offset, 112);
  EXPECT_EQ(col.Size, 128);
  const auto& grad = shader_blit_frag[1].Uniforms;
  ASSERT_EQ(grad.Locations.size(), 2u);
  EXPECT_EQ(grad.Locations[0].Offset, 96);
  EXPECT_EQ(grad.Locations[1].Offset, 112);
  const auto& vert = shader_cover_vert.Uniforms;
  ASSERT_EQ(vert.Locations.size(), 5u);
  EXPECT_EQ(vert.Locations[4].Name, "_block.fbo");
  EXPECT_EQ(vert.Locations[4].Offset, 64);
  EXPECT_EQ(vert.Size, 68);
  EXPECT_TRUE(shader_blit_frag[2].Uniforms.Locations.empty());
}

TEST(Shaders, SamplersOnFixedUnits) {
  const auto& tex = shader_cover_frag[2].Textures;
  ASSERT_EQ(tex.size(), 2u);
  EXPECT_EQ(tex[0].Name, "tex");
  EXPECT_EQ(tex[0].Binding, 0);
  EXPECT_EQ(tex[1].Name, "cover");
  EXPECT_EQ(tex[1].Binding, 1);
  ASSERT_EQ(shader_cover_frag[0].Textures.size(), 1u);
  EXPECT_EQ(shader_cover_frag[0].Textures[0].Binding, 1);
  ASSERT_EQ(shader_intersect_frag.Textures.size(), 1u);
  EXPECT_EQ(shader_intersect_frag.Textures[0].Name, "cover");
  EXPECT_EQ(shader_intersect_frag.Textures[0].Binding, 0);
  EXPECT_TRUE(shader_blit_frag[0].Textures.empty());
  EXPECT_TRUE(shader_batch_frag[0].Textures.empty());
  ASSERT_EQ(shader_batch_frag[1].Textures.size(), 1u);
  EXPECT_EQ(shader_batch_frag[1].Textures[0].Binding, 1);
}

}  // namespace
}  // namespace vetra::gpu::shaders
