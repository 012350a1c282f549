// The kit's bike, wheel, rider and starting-gate models and their pictures:
// every file the catalogue and the timing gates name exists, every model
// reads back completely in the model format, and what is drawn sits where
// the physics collides. The models are read here by a scanner of their own,
// not by the kit's writer, and the levels of detail also by the game's
// model reader.
#include "tools/datakit/datakit_local.h"

#include "image/image.h"
#include "physics/catalogue.h"
#include "physics/skeleton.h"
#include "render/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

namespace {

// The parts of the data tree these tests look at (the whole tree takes the
// track's time too); the track's own tests cover the rest.
const datakit::FileTree& kit() {
    static const datakit::FileTree tree = [] {
        datakit::FileTree t;
        datakit::add_shared_pictures(t);
        datakit::add_part_shapes(t);
        datakit::add_bike_models(t);
        datakit::add_bike_pictures(t);
        return t;
    }();
    return tree;
}

bool has_file(const std::string& name) { return kit().count(name) == 1; }

struct P3 {
    double x = 0, y = 0, z = 0;
};
P3 operator-(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double norm(P3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
P3 of(const Vec3& v) { return {v.x, v.y, v.z}; }

struct ReadVertex {
    P3 p, n;
    double u, v;
    std::vector<double> weights;
};
struct ReadMesh {
    double shininess;
    std::array<double, 5> material;  // the header's shininess, strength and colour
    std::vector<ReadVertex> vertices;
    std::vector<std::array<long, 3>> triangles;
};
struct ReadModel {
    int version = 0, bones = 0;
    std::vector<ReadMesh> meshes;
    std::string error;
    int triangles() const {
        int n = 0;
        for (const auto& m : meshes) n += int(m.triangles.size());
        return n;
    }
    template <typename F>
    void each_vertex(F f) const {
        for (const auto& m : meshes)
            for (const auto& v : m.vertices) f(v);
    }
};

// Reads a whole ".qm" text: "QM1", or "QM2 B word"; then meshes of a
// seven-number header, the vertices and the triangles, to the end.
ReadModel read_model(const std::string& text) {
    ReadModel r;
    std::istringstream in(text);
    std::string magic;
    in >> magic;
    if (magic == "QM1") {
        r.version = 1;
    } else if (magic == "QM2") {
        std::string word;
        r.version = 2;
        if (!(in >> r.bones >> word)) r.error = "no bone count";
    } else {
        r.error = "magic " + magic;
    }
    while (r.error.empty()) {
        ReadMesh m;
        double alpha, red, green, blue;
        long v_count, t_count;
        if (!(in >> m.shininess)) break;  // end of the file
        if (!(in >> alpha >> red >> green >> blue >> v_count >> t_count) || v_count <= 0 || t_count <= 0) {
            r.error = "bad mesh header";
            break;
        }
        m.material = {m.shininess, alpha, red, green, blue};
        for (long k = 0; k < v_count && r.error.empty(); ++k) {
            ReadVertex v;
            v.weights.resize(size_t(r.bones));
            if (!(in >> v.p.x >> v.p.y >> v.p.z >> v.n.x >> v.n.y >> v.n.z >> v.u >> v.v)) r.error = "short vertex";
            for (double& w : v.weights)
                if (!(in >> w)) r.error = "short weights";
            m.vertices.push_back(v);
        }
        for (long k = 0; k < t_count && r.error.empty(); ++k) {
            std::array<long, 3> t;
            if (!(in >> t[0] >> t[1] >> t[2])) r.error = "short triangle";
            m.triangles.push_back(t);
        }
        r.meshes.push_back(std::move(m));
    }
    if (r.error.empty() && r.meshes.empty()) r.error = "no mesh";
    return r;
}

ReadModel model(const std::string& at_name) {
    std::string name = at_name[0] == '@' ? at_name.substr(1) : at_name;
    auto it = kit().find(name);
    if (it == kit().end()) {
        ReadModel r;
        r.error = "missing " + name;
        return r;
    }
    return read_model(it->second);
}

struct Bounds {
    P3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    void add(P3 p) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
};
Bounds bounds_of(const ReadModel& m, P3 offset = {}) {
    Bounds b;
    m.each_vertex([&](const ReadVertex& v) { b.add({v.p.x + offset.x, v.p.y + offset.y, v.p.z + offset.z}); });
    return b;
}

// The distance from p to the nearest vertex, and that vertex.
const ReadVertex* nearest(const ReadModel& m, P3 p, double& distance) {
    const ReadVertex* best = nullptr;
    distance = 1e9;
    m.each_vertex([&](const ReadVertex& v) {
        double d = norm(v.p - p);
        if (d < distance) distance = d, best = &v;
    });
    return best;
}

const BikeSpec& spec() { return bike_spec(0); }

// A file of the kit (the bytes the program writes) through the game's own
// model reader, parsed once; null when the kit has no such file.
const ModelData* game_model(const std::string& name) {
    static std::map<std::string, std::unique_ptr<ModelData>> parsed;
    auto [it, fresh] = parsed.try_emplace(name);
    auto file = kit().find(name);
    if (fresh && file != kit().end()) it->second = parse_model(file->second.data(), file->second.size(), name);
    return it->second.get();
}
int triangles(const ModelData& m) {
    int n = 0;
    for (const Mesh& mesh : m.meshes) n += mesh.triangle_count();
    return n;
}
std::set<int> bones_used(const ModelData& m) {
    std::set<int> used;
    for (const Mesh& mesh : m.meshes)
        for (size_t k = 0; k < mesh.weights.size(); ++k)
            if (mesh.weights[k] > 0) used.insert(mesh.bone_index[k]);
    return used;
}

std::vector<std::string> qm_files() {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : kit())
        if (std::string_view(name).ends_with(".qm")) out.push_back(name);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(KitModels, EveryModelAndPictureTheCatalogueAndTheGatesNameExists) {
    std::set<std::string> named;
    for (int m = 0; m < BIKE_MODEL_COUNT; ++m)
        for (const auto& part : bike_spec(m).part_files) named.insert(part);
    EXPECT_GT(named.size(), 200u);  // 40-odd graphics bases, six models and a picture each
    for (const std::string& name : named) {
        ASSERT_EQ(name[0], '@') << name;
        EXPECT_TRUE(has_file(name.substr(1))) << name;
    }
    // The starting gate's model, picture and shape, as the track names them.
    datakit::FileTree track;
    datakit::add_track_veviredoze(track);
    std::istringstream gates(track.at("veviredoze/timing_gates"));
    std::string line;
    int parts = 0;
    while (std::getline(gates, line) && line != "checkpoints:") {
        char files[3][256];
        double v[4];
        if (std::sscanf(line.c_str(), " [ %lf %lf %lf ] %lf %255s %255s %255s", &v[0], &v[1], &v[2], &v[3], files[0],
                        files[1], files[2]) != 7)
            continue;
        for (const char* f : files) EXPECT_TRUE(has_file(std::string(f).substr(1))) << f;
        ++parts;
    }
    EXPECT_GT(parts, 0);
    EXPECT_TRUE(has_file("colors/white.png"));
}

TEST(KitModels, EveryModelReadsBackWholeWithSoundNumbers) {
    int models = 0;
    for (const std::string& name : qm_files()) {
        SCOPED_TRACE(name);
        ReadModel m = model(name);
        ASSERT_EQ(m.error, "");
        ++models;
        EXPECT_LE(m.bones, 32);
        EXPECT_EQ(m.version == 2, m.bones > 0);
        for (const ReadMesh& mesh : m.meshes) {
            // Reflective meshes come last: the lit pass stops at the first one.
            if (&mesh != &m.meshes.back()) {
                EXPECT_TRUE(mesh.shininess >= 0 || (&mesh + 1)->shininess == -1);
            }
            long count = long(mesh.vertices.size());
            int degenerate = 0, bad_weights = 0, bad_normals = 0, not_finite = 0;
            for (const ReadVertex& v : mesh.vertices) {
                for (double x : {v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z, v.u, v.v})
                    if (!std::isfinite(x)) ++not_finite;
                if (std::abs(norm(v.n) - 1) > 0.002) ++bad_normals;
                if (m.bones > 0) {
                    double sum = 0;
                    int used = 0;
                    for (double w : v.weights) {
                        if (w < 0) ++bad_weights;
                        if (w > 0) ++used;
                        sum += w;
                    }
                    if (std::abs(sum - 1) > 1e-3 || used > 4) ++bad_weights;
                }
            }
            for (const auto& t : mesh.triangles) {
                bool inside = true;
                for (long i : t) inside = inside && i >= 0 && i < count;
                ASSERT_TRUE(inside);
                P3 a = mesh.vertices[size_t(t[0])].p, b = mesh.vertices[size_t(t[1])].p,
                   c = mesh.vertices[size_t(t[2])].p;
                P3 e1 = b - a, e2 = c - a;
                P3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
                if (norm(n) < 1e-6) ++degenerate;  // the reader drops these with a message
            }
            EXPECT_EQ(not_finite, 0);
            EXPECT_EQ(bad_normals, 0);
            EXPECT_EQ(bad_weights, 0);
            EXPECT_EQ(degenerate, 0);
        }
    }
    EXPECT_GT(models, 200);
}

TEST(KitModels, CoarserLevelsLieBesideEachPartWithFewerTriangles) {
    for (const char* name : {"crf250_frame", "crf250_fork_upper", "crf250_fork_lower", "crf250_swingarm",
                             "front_wheel", "rear_wheel", "rider_body", "rider_head", "startgate"}) {
        SCOPED_TRACE(name);
        int previous = model(std::string(name) + ".qm").triangles();
        for (const char* level : {"_lod5.qm", "_lod7.qm"}) {
            ReadModel m = model(name + std::string(level));
            ASSERT_EQ(m.error, "") << level;
            EXPECT_LT(m.triangles(), previous) << level;
            EXPECT_EQ(m.bones, model(std::string(name) + ".qm").bones);  // the same pose drives every level
            previous = m.triangles();
        }
    }
    // Every "_lod" name carries its number, or the loader would skip it.
    for (const std::string& name : qm_files()) {
        size_t at = name.rfind("_lod");
        if (at == std::string::npos) continue;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(name[at + 4]))) << name;
        // Seen small, a level draws each material once.
        ReadModel m = model(name);
        std::set<std::array<double, 5>> materials;
        for (const ReadMesh& mesh : m.meshes) EXPECT_TRUE(materials.insert(mesh.material).second) << name;
    }
}

// From 32 ft on a bike and its rider draw at most 40 % of their full
// triangles, from 128 ft on at most 15 % (a part without levels, such as a
// number plate, draws in full). Each level draws each material once, is
// posed by the same bones as its full model, keeps reflective meshes last
// and, at the nearer level, keeps the full model's reflections.
TEST(KitModels, EveryBikeAndRiderLevelIsCoarseAndKeepsWhatTheRendererNeeds) {
    struct Level {
        int number;
        double share;
    };
    const Level levels[] = {{5, 0.40}, {7, 0.15}};
    const int drawn[] = {FILE_FRAME_MODEL,       FILE_FORK_UPPER_MODEL,  FILE_FORK_LOWER_MODEL, FILE_SWINGARM_MODEL,
                         FILE_FRONT_WHEEL_MODEL, FILE_REAR_WHEEL_MODEL,  FILE_SIDE_PLATES_MODEL, FILE_FRONT_PLATE_MODEL,
                         FILE_RIDER_HEAD_MODEL,  FILE_RIDER_BODY_MODEL,  FILE_RIDER_PLATE_MODEL};
    std::set<std::string> checked;
    for (int b = 0; b < BIKE_MODEL_COUNT; ++b) {
        SCOPED_TRACE(bike_spec(b).part_files[FILE_FRAME_MODEL]);
        int full = 0, at[2] = {0, 0};
        for (int file : drawn) {
            const std::string name = std::string(bike_spec(b).part_files[file]).substr(1);
            const ModelData* m = game_model(name);
            ASSERT_NE(m, nullptr) << name;
            full += triangles(*m);
            for (int k = 0; k < 2; ++k) {
                const std::string level_name =
                    name.substr(0, name.size() - 3) + "_lod" + std::to_string(levels[k].number) + ".qm";
                const ModelData* level = game_model(level_name);
                at[k] += triangles(level ? *level : *m);
                if (!level || !checked.insert(level_name).second) continue;
                SCOPED_TRACE(level_name);
                EXPECT_EQ(level->degenerate_removed, 0);
                std::set<std::array<float, 5>> materials;
                bool reflective_seen = false;
                for (const Mesh& mesh : level->meshes) {
                    const float* c = mesh.colour;
                    EXPECT_TRUE(materials.insert({mesh.shininess, c[0], c[1], c[2], c[3]}).second);
                    EXPECT_EQ(mesh.bones, m->meshes[0].bones);
                    EXPECT_TRUE(mesh.reflective() || !reflective_seen);  // the lit pass stops at one
                    reflective_seen = reflective_seen || mesh.reflective();
                }
                EXPECT_EQ(bones_used(*level), bones_used(*m));
                if (k == 0) {
                    EXPECT_EQ(level->reflective, m->reflective);
                }
            }
        }
        EXPECT_LE(at[0], levels[0].share * full);
        EXPECT_LE(at[1], levels[1].share * full);
    }
    EXPECT_GE(checked.size(), 8u * 2);  // each graphics base's four parts, two wheels, the body and the head
}

// The gate plate (0.06 to 0.16 thick in y) has a frame standing proud of
// both faces at every level, so it shows depth from behind and in front.
TEST(KitModels, TheGatePlatesFrameStandsProudOfBothFaces) {
    for (const char* name : {"startgate.qm", "startgate_lod5.qm", "startgate_lod7.qm"}) {
        ReadModel m = model(name);
        ASSERT_EQ(m.error, "") << name;
        int above = 0, below = 0;
        m.each_vertex([&](const ReadVertex& v) {
            bool on_plate = std::fabs(v.p.x) < 1.35 && v.p.z > 0.3;  // not the hinge tube
            above += on_plate && v.p.y > 0.2;
            below += on_plate && v.p.y < 0.02;
        });
        EXPECT_GT(above, 0) << name;
        EXPECT_GT(below, 0) << name;
    }
}

// Part models are in their bodies' frames; put back at the bodies' rest
// positions they make one bike of the catalogue's geometry.
TEST(KitModels, WheelsHaveThePhysicsRadiiAndTheBikeFitsItsChassis) {
    const BikeSpec& s = spec();
    for (bool front : {true, false}) {
        const WheelSpec& w = front ? s.front_wheel : s.rear_wheel;
        for (const char* level : {".qm", "_lod5.qm", "_lod7.qm"}) {
            ReadModel m = model(std::string(front ? "front_wheel" : "rear_wheel") + level);
            double radius = 0, width = 0;
            m.each_vertex([&](const ReadVertex& v) {
                radius = std::max(radius, std::hypot(v.p.y, v.p.z));
                width = std::max(width, std::abs(v.p.x));
            });
            EXPECT_NEAR(radius, w.ring_radius + w.ring_sphere_radius, 0.005) << level;
            EXPECT_LE(width, w.ring_sphere_radius) << level;  // no wider than the tire's tube
        }
    }
    const std::string base = std::string(s.part_files[FILE_FRAME_MODEL]).substr(1, std::string(s.part_files[FILE_FRAME_MODEL]).size() - 10);
    struct Part {
        int file;
        Vec3 at;
    };
    const Part parts[] = {{FILE_FRAME_MODEL, s.frame_position},           {FILE_FORK_UPPER_MODEL, s.fork_upper_position},
                          {FILE_FORK_LOWER_MODEL, s.fork_lower_position}, {FILE_SWINGARM_MODEL, s.swingarm_position},
                          {FILE_FRONT_WHEEL_MODEL, s.front_wheel.position}, {FILE_REAR_WHEEL_MODEL, s.rear_wheel.position},
                          {FILE_SIDE_PLATES_MODEL, s.frame_position},     {FILE_FRONT_PLATE_MODEL, s.fork_upper_position}};
    Bounds bike;
    int triangles = 0;
    for (const Part& p : parts) {
        ReadModel m = model(s.part_files[p.file]);
        ASSERT_EQ(m.error, "") << s.part_files[p.file];
        Bounds b = bounds_of(m, of(p.at));
        if (p.file == FILE_FORK_UPPER_MODEL) {  // the bars reach out past the grips
            const float grip = s.rider_pose[POSE_RIGHT_GRIP];
            EXPECT_LT(std::max(-b.lo.x, b.hi.x), grip + 0.3);
            b.lo.x = b.hi.x = 0;
        }
        bike.add(b.lo);
        bike.add(b.hi);
        triangles += m.triangles();
    }
    // Between the tires' outer edges (fenders reach a little past them),
    // no wider than the frame box and the exhaust beside it, on the ground.
    const double front_edge = s.front_wheel.position.z - s.front_wheel.ring_radius - s.front_wheel.ring_sphere_radius;
    const double rear_edge = s.rear_wheel.position.z + s.rear_wheel.ring_radius + s.rear_wheel.ring_sphere_radius;
    EXPECT_GT(bike.lo.z, front_edge - 0.6);
    EXPECT_LT(bike.hi.z, rear_edge + 0.3);
    EXPECT_LT(std::max(-bike.lo.x, bike.hi.x), s.frame_size.x / 2 + 0.4);
    EXPECT_NEAR(bike.lo.y, s.rear_wheel.position.y - s.rear_wheel.ring_radius - s.rear_wheel.ring_sphere_radius,
                0.1);
    // The frame itself stays within its box, but for the plastics reaching
    // up to the seat and back over the rear wheel.
    Bounds frame = bounds_of(model(s.part_files[FILE_FRAME_MODEL]));
    EXPECT_GT(frame.lo.y, -s.frame_size.y / 2 - 0.15);  // skid plate about the box's floor
    EXPECT_LT(frame.lo.z, -s.frame_size.z / 2);           // the tank reaches the steering head
    EXPECT_LT(frame.hi.x, s.frame_size.x / 2 + 0.4);
    EXPECT_LE(triangles, 1500);  // full detail, all the bike's parts
    EXPECT_FALSE(base.empty());
}

TEST(KitModels, TheBarsAndPegsAreWhereTheRiderHoldsAndStands) {
    const BikeSpec& s = spec();
    auto pose = [&](int k) { return P3{s.rider_pose[k], s.rider_pose[k + 1], s.rider_pose[k + 2]}; };
    ReadModel fork = model(s.part_files[FILE_FORK_UPPER_MODEL]);
    ReadModel frame = model(s.part_files[FILE_FRAME_MODEL]);
    for (int side = 0; side < 2; ++side) {
        double d;
        nearest(fork, pose(side ? POSE_RIGHT_GRIP : POSE_LEFT_GRIP), d);
        EXPECT_LT(d, 0.25) << "grip " << side;  // the grip's end is a vertex
        nearest(frame, pose(side ? POSE_RIGHT_PEG : POSE_LEFT_PEG), d);
        EXPECT_LT(d, 0.2) << "peg " << side;
    }
}

// The rider body's rest pose holds the grips and stands on the pegs of a
// bike at rest, with the hands on the forearm bones and the boots on the
// shin bones; the first-person body has the same skeleton.
TEST(KitModels, TheRiderHoldsTheGripsAndStandsOnThePegsInHisRestPose) {
    const BikeSpec& s = spec();
    P3 rider = of(s.rider_position);
    auto pose = [&](int k) { return P3{s.rider_pose[k], s.rider_pose[k + 1], s.rider_pose[k + 2]}; };
    auto plus = [](P3 a, P3 b) { return P3{a.x + b.x, a.y + b.y, a.z + b.z}; };
    for (const char* name : {"rider_body.qm", "rider_body_fp.qm", "rider_body_lod5.qm", "rider_body_lod7.qm"}) {
        SCOPED_TRACE(name);
        ReadModel m = model(name);
        ASSERT_EQ(m.error, "");
        EXPECT_EQ(m.bones, RIDER_BONE_COUNT);
        EXPECT_EQ(m.version, 2);
        for (int side = 0; side < 2; ++side) {
            P3 grip = plus(pose(side ? POSE_RIGHT_GRIP : POSE_LEFT_GRIP), of(s.fork_upper_position)) - rider;
            P3 peg = plus(pose(side ? POSE_RIGHT_PEG : POSE_LEFT_PEG), of(s.frame_position)) - rider;
            double d;
            const ReadVertex* hand = nearest(m, grip, d);
            EXPECT_LT(d, 0.2) << "hand " << side;
            const ReadVertex* foot = nearest(m, peg, d);
            EXPECT_LT(d, 0.25) << "foot " << side;
            auto main_bone = [](const ReadVertex* v) {
                return int(std::max_element(v->weights.begin(), v->weights.end()) - v->weights.begin());
            };
            EXPECT_EQ(main_bone(hand), side ? RIDER_BONE_RIGHT_FOREARM : RIDER_BONE_LEFT_FOREARM);
            EXPECT_EQ(main_bone(foot), side ? RIDER_BONE_RIGHT_SHIN : RIDER_BONE_LEFT_SHIN);
        }
        // Left is -x: the left hand's vertices are on the left.
        double left = 0, right = 0;
        m.each_vertex([&](const ReadVertex& v) {
            if (v.weights[RIDER_BONE_LEFT_FOREARM] > 0.5) left += v.p.x;
            if (v.weights[RIDER_BONE_RIGHT_FOREARM] > 0.5) right += v.p.x;
        });
        EXPECT_LT(left, 0);
        EXPECT_GT(right, 0);
    }
    // The helmet is round the head point of the pose; the full body reaches
    // up to it and the first-person one stays below the eyes.
    ReadModel head = model("rider_head.qm");
    Bounds h = bounds_of(head);
    P3 centre = pose(POSE_ORIGIN);
    EXPECT_TRUE(h.lo.y < centre.y && h.hi.y > centre.y && h.lo.z < centre.z && h.hi.z > centre.z);
    EXPECT_NEAR(h.hi.y - h.lo.y, 0.9, 0.25);
    EXPECT_LT(bounds_of(model("rider_body_fp.qm")).hi.y, centre.y);
    double eye;
    nearest(model("rider_body_fp.qm"), centre, eye);
    EXPECT_GT(eye, 0.4);
    EXPECT_LE(model("rider_body.qm").triangles() + head.triangles(), 1500);
}

TEST(KitModels, PlatesShowTheWholeNumberPictureAndBikePicturesCarryPlateColours) {
    const BikeSpec& s = spec();
    for (int file : {FILE_SIDE_PLATES_MODEL, FILE_FRONT_PLATE_MODEL, FILE_RIDER_PLATE_MODEL}) {
        ReadModel m = model(s.part_files[file]);
        ASSERT_EQ(m.error, "") << s.part_files[file];
        double u0 = 1, u1 = 0, v0 = 1, v1 = 0;
        m.each_vertex([&](const ReadVertex& v) {
            u0 = std::min(u0, v.u), u1 = std::max(u1, v.u), v0 = std::min(v0, v.v), v1 = std::max(v1, v.v);
        });
        EXPECT_EQ(u0, 0);
        EXPECT_EQ(u1, 1);
        EXPECT_EQ(v0, 0);
        EXPECT_EQ(v1, 1);
        // Each quad reads the right way round from outside: the picture's
        // right crossed with its up points away from the bike or the rider.
        const auto& q = m.meshes[0].vertices;
        for (size_t k = 0; k + 3 < q.size(); k += 4) {
            const ReadVertex *origin = nullptr, *right = nullptr, *up = nullptr;
            for (size_t i = k; i < k + 4; ++i) {
                if (q[i].u == 0 && q[i].v == 0) origin = &q[i];
                if (q[i].u == 1 && q[i].v == 0) right = &q[i];
                if (q[i].u == 0 && q[i].v == 1) up = &q[i];
            }
            ASSERT_TRUE(origin && right && up);
            P3 r = right->p - origin->p, u = up->p - origin->p;
            P3 facing{r.y * u.z - r.z * u.y, r.z * u.x - r.x * u.z, r.x * u.y - r.y * u.x};
            double out = file == FILE_SIDE_PLATES_MODEL   ? facing.x * origin->p.x  // outwards, each side
                         : file == FILE_FRONT_PLATE_MODEL ? -facing.z               // forwards
                                                          : facing.z + facing.y;    // up his back
            EXPECT_GT(out, 0) << s.part_files[file];
        }
    }
    std::set<std::string> pictures;
    for (int m = 0; m < BIKE_MODEL_COUNT; ++m)
        for (int f : {FILE_BIKE_TEXTURE, FILE_WHEEL_TEXTURE, FILE_RIDER_HEAD_TEXTURE, FILE_RIDER_BODY_TEXTURE})
            pictures.insert(std::string(bike_spec(m).part_files[f]).substr(1));
    for (const std::string& name : pictures) {
        Image img;
        ASSERT_TRUE(decode_image(kit().at(name), img)) << name;
        EXPECT_EQ(img.width & (img.width - 1), 0) << name;  // no resampling at upload
        EXPECT_EQ(img.height & (img.height - 1), 0) << name;
    }
    // Makes tell apart at a glance: the red and the green bikes' pictures differ in hue.
    Image red, green;
    ASSERT_TRUE(decode_image(kit().at("crf250.png"), red));
    ASSERT_TRUE(decode_image(kit().at("kx250f.png"), green));
    auto hue = [](const Image& img, int c) {
        long sum = 0;
        for (int y = 0; y < img.height * 5 / 8; ++y)  // the upper five eighths: the bodywork
            for (int x = 0; x < img.width; ++x) sum += image_sample(img, x, y, c);
        return sum;
    };
    EXPECT_GT(hue(red, 0), hue(red, 1) * 2);
    EXPECT_GT(hue(green, 1), hue(green, 0));
    const std::string& info = kit().at("crf250.png.info");
    EXPECT_NE(info.find("[numberbackground:"), std::string::npos);
    EXPECT_NE(info.find("[numberforeground:"), std::string::npos);
    Image white;
    ASSERT_TRUE(decode_image(kit().at("colors/white.png"), white));
    for (uint8_t b : white.pixels) EXPECT_EQ(b, 255);
}

// The reflection map is looked up by direction: up at the centre, the
// horizon on the circle of radius 1/4 of the picture, down at the rim.
TEST(KitPictures, TheEnvironmentMapIsPolar) {
    Image env;
    ASSERT_TRUE(decode_image(kit().at("sky-env.ppm"), env));
    ASSERT_EQ(env.width, env.height);
    const int n = env.width;
    auto at = [&](double radius, double angle, int c) {
        int x = int(n / 2.0 + radius * n * std::cos(angle)), y = int(n / 2.0 + radius * n * std::sin(angle));
        return image_sample(env, x, y, c);
    };
    for (double angle : {0.3, 1.9, 3.5, 5.1}) {
        // The same elevation in every direction.
        for (double radius : {0.05, 0.2, 0.4})
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(radius, angle, c), at(radius, 0.3, c), 3) << radius;
        EXPECT_GT(at(0.02, angle, 2), at(0.02, angle, 0) + 60);    // deep blue overhead
        EXPECT_GT(at(0.24, angle, 0), at(0.02, angle, 0) + 60);    // pale at the horizon
        EXPECT_GT(at(0.45, angle, 0), at(0.45, angle, 2));         // earth below
        EXPECT_LT(at(0.45, angle, 1), at(0.24, angle, 1) - 60);
    }
}

// The start tower's normal and specular maps lie over its picture sheet:
// unit normals facing out of the surface, steel brighter and sharper than
// wood, the roof on its material's exponent (alpha 1). They are found by the
// tower model's name only, so the hay bales on the same sheet get none.
TEST(KitPictures, TheTowerMapsMatchItsSheet) {
    datakit::FileTree t;
    datakit::add_trackside_objects(t);
    ASSERT_EQ(t.count("objects_norm.png") + t.count("objects_spec.png"), 0u);
    Image normals, specular, sheet;
    ASSERT_TRUE(decode_image(t.at("tower_norm.png"), normals));
    ASSERT_TRUE(decode_image(t.at("tower_spec.png"), specular));
    ASSERT_TRUE(decode_image(t.at("objects.png"), sheet));
    ASSERT_EQ(normals.width, sheet.width);
    ASSERT_EQ(specular.height, sheet.height);
    ASSERT_EQ(specular.channels, 4);
    for (int y = 0; y < normals.height; y += 3)
        for (int x = 0; x < normals.width; x += 3) {
            double n[3];
            for (int c = 0; c < 3; ++c) n[c] = image_sample(normals, x, y, c) / 127.5 - 1;
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 0.02) << x << "," << y;
            EXPECT_GT(n[2], 0.9);
        }
    auto spec = [&](int x, int c) { return image_sample(specular, x, 16, c); };
    const int wood = 16, steel = 48, roof = 80;
    EXPECT_GT(spec(steel, 0), spec(wood, 0) + 100);
    EXPECT_GT(spec(steel, 3), spec(wood, 3));
    EXPECT_LT(spec(steel, 3), 255);
    EXPECT_EQ(spec(roof, 3), 255);
}
