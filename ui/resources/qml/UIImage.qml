import QtQuick 2.15

// An image recoloured in imageColor: each pixel keeps the picture's alpha,
// and its colour is imageColor's, mixed with the picture's own colour by
// imageColor's alpha. An opaque imageColor paints the picture's shape flat in
// that one colour; a translucent one lets the rest of the picture's own
// colour show through. With overlay false the image keeps its own colours.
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
        property color tint: root.imageColor

        // Both colours arrive premultiplied. Over the picture's coverage the
        // tint's colour replaces the picture's in the measure of the tint's
        // alpha: what the tint lets through of the picture's own colour,
        // plus the tint spread over the picture's alpha. (The same as taking
        // both colours straight, mixing them by the tint's alpha and
        // premultiplying again, without a division by a vanishing alpha.)
        fragmentShader: "
            uniform lowp sampler2D source;
            uniform lowp vec4 tint;
            uniform lowp float qt_Opacity;
            varying highp vec2 qt_TexCoord0;
            void main() {
                lowp vec4 texel = texture2D(source, qt_TexCoord0);
                lowp vec3 shade = texel.rgb * (1.0 - tint.a) + tint.rgb * texel.a;
                gl_FragColor = qt_Opacity * vec4(shade, texel.a);
            }"
    }
}
