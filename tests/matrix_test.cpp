// links: window
#include "matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tesselator_gl_window.h"

namespace {

// Checks the camera, projection and frustum maths through the global matrices the program itself
// uses. A camera test sets the camera globals, rebuilds matrix_view with build_view and then asks
// to_eye where known world points land. The Camera fixture puts the camera globals back after each
// test, and Frustum adds a fixed projection and a first set of planes on top of it. The matrices
// themselves are not restored, so a test has to set the ones it relies on.
constexpr float PI = 3.14159265f;

void set3(vec3 v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

struct CameraState {
    vec3 pos;
    float yaw, tilt, distance;
    int mode, target, follow;
};

// Every test starts from the start-up camera and leaves no lookup installed.
class Camera : public ::testing::Test {
protected:
    CameraState saved;
    void SetUp() override {
        // The braces fill CameraState by position, so this list has to follow the order in which
        // its members are declared.
        saved = {{camera_pos[0], camera_pos[1], camera_pos[2]}, camera_yaw, camera_tilt, camera_distance,
                 camera_mode, camera_target, camera_follow};
    }
    void TearDown() override {
        glm_vec3_copy(saved.pos, camera_pos);
        camera_yaw = saved.yaw;
        camera_tilt = saved.tilt;
        camera_distance = saved.distance;
        camera_mode = saved.mode;
        camera_target = saved.target;
        camera_follow = saved.follow;
        camera_subject = nullptr;
    }
    // Where a world point lands in eye space under the current matrix_view.
    static void to_eye(float x, float y, float z, vec4 out) {
        // The fourth component is 1 so that the translation of the view applies to the point.
        vec4 p = {x, y, z, 1};
        glm_mat4_mulv(matrix_view, p, out);
    }
    static void build_view() {
        // Starts from identity so that nothing of an earlier view can carry over into the one
        // under test.
        matrix_identity(matrix_view);
        camera_apply();
    }
    static bool finite_view() {
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 4; r++)
                if (!std::isfinite(matrix_view[c][r])) return false;
        // A view squashed flat has determinant 0 although all its entries are finite; 0.5
        // separates that from 1 with ample room for rounding.
        return std::fabs(glm_mat4_det(matrix_view)) > 0.5f;  // a rigid view has determinant 1
    }
};

CameraSubject g_subject;
// Answers for whatever player is asked about with the same g_subject, so a test fills g_subject
// before it calls build_view.
bool fake_subject(int, CameraSubject* out) {
    *out = g_subject;
    return true;
}

TEST(MatrixStack, NinthPushOverflowsAndPopsRestoreInReverse) {
    mat4 m;
    // The x translation serves as a tag, 0 to 7, that tells the eight saved matrices apart.
    for (int i = 0; i < 8; i++) {
        matrix_identity(m);
        m[3][0] = float(i);
        matrix_push(m);
    }
    testing::internal::CaptureStderr();
    // The tag 99 is not among those stored, so getting 7 back from the first pop shows that the
    // refused push did not overwrite the top entry.
    m[3][0] = 99;
    matrix_push(m);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Matrix stack overflow!"), std::string::npos);
    EXPECT_EQ(matrix_stack_depth(), 8);
    for (int i = 7; i >= 0; i--) {
        matrix_pop(m);
        EXPECT_EQ(m[3][0], float(i));
    }
    m[3][0] = 42;
    testing::internal::CaptureStderr();
    matrix_pop(m);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Matrix stack underflow!"), std::string::npos);
    EXPECT_EQ(m[3][0], 42.0f) << "a failed pop leaves the matrix alone";
    EXPECT_EQ(matrix_stack_depth(), 0);
}

// Each call multiplies on the right, so the last one, the scale, reaches the point first. Applied
// the other way round, (1,0,0) would become (11,0,0), then (0,0,-11), then (0,0,-22).
TEST(MatrixOps, PostMultiplyInCallOrder) {
    mat4 m;
    matrix_identity(m);
    matrix_translate(m, 10, 0, 0);
    matrix_rotate(m, PI / 2, 0, 1, 0);  // applied to the point first
    matrix_scale(m, 2);
    vec4 v = {1, 0, 0, 1};
    matrix_vector(m, v);
    // scale: (2,0,0); rotate +90 deg about y: (0,0,-2); translate: (10,0,-2)
    EXPECT_NEAR(v[0], 10, 1e-5);
    EXPECT_NEAR(v[1], 0, 1e-5);
    EXPECT_NEAR(v[2], -2, 1e-5);
    EXPECT_NEAR(v[3], 1, 1e-6);
    matrix_identity(m);
    matrix_scale3(m, 1, 2, 3);
    vec4 w = {1, 1, 1, 1};
    matrix_vector(m, w);
    EXPECT_FLOAT_EQ(w[1], 2);
    EXPECT_FLOAT_EQ(w[2], 3);
}

// Tilt is measured from straight up, not from the horizon. The four cases fit x = sin(yaw) *
// sin(tilt), y = cos(tilt), z = cos(yaw) * sin(tilt).
TEST_F(Camera, DirectionFromAngles) {
    struct Case {
        float yaw, tilt, x, y, z;
    } cases[] = {
        {0, PI / 2, 0, 0, 1},  // level, facing +z
        {0, PI, 0, -1, 0},     // straight down
        {0, 0, 0, 1, 0},       // straight up
        {PI / 2, PI / 2, 1, 0, 0},
    };
    for (const Case& c : cases) {
        camera_yaw = c.yaw;
        camera_tilt = c.tilt;
        vec3 d;
        camera_direction(d);
        EXPECT_NEAR(d[0], c.x, 1e-5) << c.yaw << " " << c.tilt;
        EXPECT_NEAR(d[1], c.y, 1e-5) << c.yaw << " " << c.tilt;
        EXPECT_NEAR(d[2], c.z, 1e-5) << c.yaw << " " << c.tilt;
    }
}

TEST_F(Camera, FirstPersonLooksAlongDirection) {
    camera_mode = CAMERA_FIRST_PERSON;
    set3(camera_pos, 100, 30, 200);
    camera_yaw = 0;
    camera_tilt = PI / 2;
    build_view();
    vec4 e;
    to_eye(100, 30, 210, e);  // ten blocks ahead (+z)
    EXPECT_NEAR(e[0], 0, 1e-4);
    EXPECT_NEAR(e[1], 0, 1e-4);
    EXPECT_NEAR(e[2], -10, 1e-4) << "eye space looks down -z";
    to_eye(100, 35, 210, e);
    EXPECT_NEAR(e[1], 5, 1e-4) << "up stays up";
}

TEST_F(Camera, OverviewLooksStraightDown) {
    camera_mode = CAMERA_OVERVIEW;
    set3(camera_pos, 256, 120, 256);
    build_view();
    vec4 e;
    // The point is straight below the camera, 120 - 20 = 100 blocks away, hence -100 in eye space.
    to_eye(256, 20, 256, e);
    EXPECT_NEAR(e[0], 0, 1e-4);
    EXPECT_NEAR(e[1], 0, 1e-4);
    EXPECT_NEAR(e[2], -100, 1e-4);
}

TEST_F(Camera, UnusableLookDirectionsFallBackToCameraDirection) {
    // Neither angle is along an axis, so a fallback to some fixed direction would not match the
    // reference view.
    camera_yaw = 0.3f;
    camera_tilt = 1.2f;
    set3(camera_pos, 10, 40, 10);
    camera_mode = CAMERA_FIRST_PERSON;
    build_view();
    mat4 first_person;
    // build_view overwrites matrix_view, so the reference has to be a copy.
    glm_mat4_copy(matrix_view, first_person);

    camera_subject = fake_subject;
    const float nan = std::nanf("");
    // None of these vectors can be scaled to unit length: their lengths are 0, NaN or infinite.
    // Each case must give the first-person view for the same angles, position included.
    struct Case {
        int mode, follow;
        vec3 orientation;
    } cases[] = {
        {CAMERA_SPECTATOR, 1, {0, 0, 0}},
        {CAMERA_THIRD_PERSON, 1, {0, 0, 0}},
        {CAMERA_SPECTATOR, 1, {nan, 1, 0}},
        {CAMERA_DEATH, 0, {0, 0, 0}},
        {CAMERA_DEATH, 0, {INFINITY, 0, 0}},
    };
    for (const Case& c : cases) {
        camera_mode = c.mode;
        camera_follow = c.follow;
        g_subject = {};
        g_subject.alive = true;
        // Both orientations get the same bad vector, so the case holds whichever of them a mode
        // reads.
        set3(g_subject.orientation, c.orientation[0], c.orientation[1], c.orientation[2]);
        set3(g_subject.orientation_smooth, c.orientation[0], c.orientation[1], c.orientation[2]);
        build_view();
        ASSERT_TRUE(finite_view()) << "mode " << c.mode;
        for (int k = 0; k < 16; k++)
            EXPECT_NEAR(matrix_view[k / 4][k % 4], first_person[k / 4][k % 4], 1e-5) << "mode " << c.mode;
    }
}

TEST_F(Camera, VerticalLookKeepsAUsableView) {
    camera_subject = fake_subject;
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 1;
    g_subject = {};
    g_subject.alive = true;
    // Straight down is parallel to the usual up vector (0,1,0). Their cross product is zero, so a
    // view built from those two alone would have no sideways axis.
    set3(g_subject.orientation_smooth, 0, -1, 0);
    set3(camera_pos, 50, 50, 50);
    build_view();
    ASSERT_TRUE(finite_view());
    vec4 e;
    to_eye(50, 40, 50, e);
    // Only the depth is checked; how the view is rolled about the vertical axis is left open.
    EXPECT_NEAR(e[2], -10, 1e-4) << "the block below is straight ahead";
}

TEST_F(Camera, ThirdPersonOrbitsTheTarget) {
    camera_subject = fake_subject;
    camera_mode = CAMERA_THIRD_PERSON;
    camera_follow = 0;
    camera_yaw = 0;
    camera_tilt = PI / 2;
    camera_distance = 5;
    g_subject = {};
    g_subject.alive = false;
    set3(g_subject.pos, 100, 20, 100);
    build_view();
    vec4 e;
    to_eye(100, 21, 100, e);  // a dead target's centre is raised by one
    EXPECT_NEAR(e[0], 0, 1e-4);
    EXPECT_NEAR(e[1], 0, 1e-4);
    EXPECT_NEAR(e[2], -5, 1e-4);

    camera_distance = 0;  // eye on the centre: still a view, not NaN
    build_view();
    EXPECT_TRUE(finite_view());
}

TEST_F(Camera, UnknownModeLeavesView) {
    camera_mode = 17;
    matrix_identity(matrix_view);
    matrix_view[3][0] = 7;
    // Called directly because build_view would reset the matrix and wipe the 7 that marks it as
    // untouched.
    camera_apply();
    EXPECT_EQ(matrix_view[3][0], 7);
}

TEST(Projection, FieldOfViewIsVerticalAndZoomReplacesIt) {
    struct Case {
        int w, h;
        bool zoom;
        // In radians, while the function takes degrees: 70 becomes about 1.222.
        float fovy;
    } cases[] = {
        {800, 600, false, 70 * PI / 180},
        {600, 1000, false, 70 * PI / 180},  // taller than wide: aspect below 1
        {800, 600, true, ZOOM_FOV},
    };
    for (const Case& c : cases) {
        matrix_projection_world(70, c.w, c.h, 128, c.zoom);
        float aspect = float(c.w) / float(c.h);
        // For 70 degrees this is 1 / tan(35 degrees), about 1.428, at either window shape. Only
        // the x scale follows the aspect: about 1.071 at 800x600 and 2.380 at 600x1000.
        EXPECT_NEAR(matrix_projection[1][1], 1 / std::tan(c.fovy / 2), 1e-4);
        EXPECT_NEAR(matrix_projection[0][0], 1 / std::tan(c.fovy / 2) / aspect, 1e-4);
    }
    // far plane at render distance + 64: a point 191 ahead is inside, 193 is not.
    matrix_projection_world(70, 800, 600, 128, false);
    for (float z : {191.0f, 193.0f}) {
        vec4 p = {0, 0, -z, 1};
        glm_mat4_mulv(matrix_projection, p, p);
        EXPECT_EQ(p[2] / p[3] <= 1.0f, z < 192) << z;
    }
    // Width over height would divide by zero here; the x scale must still come out finite.
    matrix_projection_world(70, 800, 0, 128, false);  // minimised window
    EXPECT_TRUE(std::isfinite(matrix_projection[0][0]));
}

TEST(Projection, OverlayIsPixelsFromBottomLeft) {
    matrix_projection_overlay(800, 600);
    // The top right corner of the window has to land on (1, 1), the top right of clip space.
    vec4 p = {800, 600, 0, 1};
    glm_mat4_mulv(matrix_projection, p, p);
    EXPECT_NEAR(p[0], 1, 1e-6);
    EXPECT_NEAR(p[1], 1, 1e-6);
    EXPECT_EQ(matrix_view[3][0], 0);
    EXPECT_EQ(matrix_model[0][0], 1);
}

class Frustum : public Camera {
protected:
    void SetUp() override {
        // Has to run before the camera is changed, or TearDown would restore the test's values
        // instead of the saved ones.
        Camera::SetUp();
        camera_mode = CAMERA_FIRST_PERSON;
        set3(camera_pos, 100, 30, 100);
        camera_yaw = 0;  // looking along +z
        camera_tilt = PI / 2;
        matrix_projection_world(70, 800, 600, 128, false);
        build_view();
        matrix_identity(matrix_model);
        // The planes come from the matrices as they stand now, so this goes last.
        frustum_update();
    }
};

TEST_F(Frustum, PlanesAreUnitLength) {
    // With unit normals a plane equation gives a distance in blocks, which can be compared
    // directly with a box's size.
    for (auto& p : camera_frustum) EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1, 1e-4);
}

// Expected results are 2 for wholly inside, 1 for partly inside and 0 for outside. Looking along
// +z, right is towards -x. At 20 blocks the half width is 20 * tan(35 degrees) * 800 / 600, about
// 18.7, so the box centred there is cut by the edge while the one at 16 clears it. The column
// reaches up to -40 + 80 = 40, past the lower edge of the view, which is at about 9 there.
TEST_F(Frustum, BoxTests) {
    struct Case {
        const char* what;
        float x, y, z, r, h;
        int expect;
    } cases[] = {
        {"ahead, small", 100, 30, 120, 1, 1, 2},
        {"straddles the near plane", 100, 30, 100, 1, 1, 1},
        {"behind the camera", 100, 30, 80, 1, 1, 0},
        {"beyond the far plane", 100, 30, 300, 1, 1, 0},
        {"far off to the side", 200, 30, 120, 1, 1, 0},
        {"crosses the right edge", 100 - 18.7f, 30, 120, 1, 1, 1},
        {"near the right edge, inside", 100 - 16, 30, 120, 1, 1, 2},
        {"column below the view, tall enough to reach it", 100, -40, 130, 1, 80, 1},
        {"above the view", 100, 80, 130, 1, 1, 0},
        {"below the view", 100, -20, 130, 1, 1, 0},
        {"between the eye and the near plane", 100, 30, 100.04f, 0.02f, 0.02f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(frustum_test_box(c.x, c.y, c.z, c.r, c.h), c.expect) << c.what;
}

TEST_F(Frustum, ModelMatrixMovesThePlanes) {
    matrix_translate(matrix_model, 0, 0, -40);  // the world shifted 40 towards the camera
    // Without this second update the old planes would stay and the box at z 130 would still count
    // as inside. With the shift it sits at 90, behind the camera at 100, and the box at 150 sits
    // at 110, ahead of it.
    frustum_update();
    EXPECT_EQ(frustum_test_box(100, 30, 150, 1, 1), 2);
    EXPECT_EQ(frustum_test_box(100, 30, 130, 1, 1), 0);
    // TearDown does not reset the model matrix.
    matrix_identity(matrix_model);
}

TEST(MatrixUpload, ModelviewIsViewTimesModel) {
    gl_window win;
    GL_WINDOW_OPEN(win, 16, 16);
    matrix_identity(matrix_view);
    matrix_translate(matrix_view, 1, 2, 3);
    matrix_identity(matrix_model);
    // A rotation and a translation do not commute, so multiplying in the wrong order would change
    // the translation column and fail the comparison.
    matrix_rotate(matrix_model, 0.5f, 0, 1, 0);
    matrix_projection_world(70, 16, 16, 128, false);
    matrix_upload_p();
    matrix_upload();
    mat4 expect, got, proj;
    glm_mat4_mul(matrix_view, matrix_model, expect);
    // OpenGL returns the matrix column by column, the layout of mat4, so no transposing is needed.
    glGetFloatv(GL_MODELVIEW_MATRIX, &got[0][0]);
    glGetFloatv(GL_PROJECTION_MATRIX, &proj[0][0]);
    for (int k = 0; k < 16; k++) {
        EXPECT_NEAR(got[k / 4][k % 4], expect[k / 4][k % 4], 1e-5);
        EXPECT_NEAR(proj[k / 4][k % 4], matrix_projection[k / 4][k % 4], 1e-5);
    }
    GLint mode;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // Fixed-function matrix calls act on the selected stack; with the projection left selected,
    // later ones would change the wrong matrix.
    EXPECT_EQ(mode, GL_MODELVIEW);
}

}  // namespace
