import QtQuick 2.15

// An image that takes one colour: the picture's shape (its alpha) drawn in
// imageColor, as a colour overlay does (overlay false shows its own colours).
// The tint samples the image's texture directly: no offscreen copy of the
// image, so an icon costs one draw and no render pass of its own.
Item {
    id: root

    property alias imageRotation: image.rotation
    property alias imageSource: image.source
    property alias imageSourceSize: image.sourceSize
    property alias imageFillMode: image.fillMode
    property real padding: 0
    property color imageColor: controller.settings.foregroundColor
    property bool overlay: true

    implicitWidth: 100
    implicitHeight: 100

    Image {
        id: image
        anchors.fill: parent
        anchors.margins: root.padding
        fillMode: Image.PreserveAspectFit
        smooth: true
        // Drawn through the tint below unless the own colours are wanted.
        opacity: root.overlay ? 0 : 1
    }

    ShaderEffect {
        // The image's painted area, where its texture is sampled.
        x: image.x + (image.width - image.paintedWidth) / 2
        y: image.y + (image.height - image.paintedHeight) / 2
        width: image.paintedWidth
        height: image.paintedHeight
        rotation: image.rotation
        visible: root.overlay && image.status === Image.Ready

        property variant source: image
        property color color: root.imageColor

        // The colour overlay's blend: the colour over the picture by the
        // colour's alpha, in the picture's alpha.
        fragmentShader: "
            varying highp vec2 qt_TexCoord0;
            uniform highp float qt_Opacity;
            uniform lowp sampler2D source;
            uniform highp vec4 color;
            void main() {
                highp vec4 pixelColor = texture2D(source, qt_TexCoord0);
                highp vec3 picture = pixelColor.rgb / max(pixelColor.a, 0.00390625);
                highp vec3 tint = color.rgb / max(color.a, 0.00390625);
                gl_FragColor = vec4(mix(picture, tint, color.a) * pixelColor.a, pixelColor.a) * qt_Opacity;
            }"
    }
}
