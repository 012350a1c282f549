// The class default engine sounds: every class's definition file is found for
// a catalogue bike of that class, loads its table with no console message,
// and gives a voice of its own.
#include "tools/datakit/datakit_local.h"

#include "audio/audio.h"
#include "common/common.h"
#include "physics/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

TEST(EngineSounds, EveryClassDefaultLoadsQuietlyAndSoundsItsOwn) {
    static const datakit::FileTree tree = [] {
        datakit::FileTree t;
        datakit::add_engine_sounds(t);
        return t;
    }();
    // The kit's files as the data folder would hold them.
    SoundFileReader read = [](const std::string& name, size_t cap, std::string& bytes) {
        auto it = name.size() > 1 && name[0] == '@' ? tree.find(name.substr(1)) : tree.end();
        if (it == tree.end()) return FileRead::MISSING;
        if (it->second.size() > cap) return FileRead::TOO_LONG;
        bytes = it->second;
        return FileRead::OK;
    };
    clear_sound_tables();
    std::set<std::vector<uint8_t>> voices;
    for (const char* engine_class : {"50", "125", "250", "250f", "450f"}) {
        SCOPED_TRACE(engine_class);
        int model = 0;
        while (model < BIKE_MODEL_COUNT && std::strcmp(bike_spec(model).engine_class, engine_class) != 0) model++;
        ASSERT_LT(model, BIKE_MODEL_COUNT);
        VoiceSetup s;
        s.engine_class = engine_class;
        s.model_graphics = bike_spec(model).part_files[FILE_BIKE_TEXTURE];
        console_reset_count();
        EngineVoice v;
        v.params = voice_params(s, read);
        EXPECT_EQ(console_message_count(), 0) << console_last_messages(3);
        ASSERT_NE(v.params.table, nullptr);
        EXPECT_EQ(v.params.table->name, std::string("@sounds/class") + engine_class + ".table");
        EXPECT_EQ(v.params.table->rows, 3);
        EXPECT_EQ(v.params.table->cell(2, 1).remap.size(), 8u);
        EXPECT_NE(v.params.taps[0].gain, 0);  // the file's own pipe
        std::vector<uint8_t> out(8820);
        for (int i = 0; i < 4; i++) generate_engine_samples(v, 7000, 2, 8820, out.data());
        int sounding = 0;
        for (uint8_t b : out) sounding += b < 120 || b > 134;
        EXPECT_GT(sounding, 1000);
        voices.insert(out);
    }
    EXPECT_EQ(voices.size(), 5u);
    clear_sound_tables();
}

}  // namespace
