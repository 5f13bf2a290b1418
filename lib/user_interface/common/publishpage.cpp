/*
 * Builds a complete web page as bytes, with the model's numbers, its picture and the viewer script
 * all inside it. pageModelOf() flattens a mesh into arrays of positions, texture coordinates and
 * triangle indices, and publishPage() writes each array as a base64 block that the script finds by
 * its element id, decodes and draws with WebGL. The ids, the four-byte little-endian values and
 * the modelName variable are an agreement between the C++ code and the script, so a change on one
 * side needs the same change on the other. A model counts as textured only with both coordinates
 * and a picture; otherwise the script shades it grey from normals it computes itself.
 */
#include "publishpage.h"

#include <QUrl>
#include <QtEndian>

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <cstring>

namespace hv
{
namespace gui
{

namespace
{

// The viewer. Written for both WebGL versions with GLSL ES 1.00 shaders,
// which WebGL 2 accepts too. The model turns about its centre in front of a
// fixed camera; the matrices are column-major as WebGL wants them.
const char* const viewerScript = R"JS(
(function () {
  'use strict';
  var body = document.body;
  var still = window.location.hash === '#still';

  function report(status, text) {
    body.dataset.status = status;
    if (!text) return;
    var note = document.getElementById('fallback');
    if (note) note.insertBefore(document.createTextNode(text + ' '), note.firstChild);
  }

  function bytesOf(id) {
    var block = document.getElementById(id);
    if (!block) return null;
    var text = atob(block.textContent.replace(/\s+/g, ''));
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  function compile(gl, type, source) {
    var shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    return shader;
  }

  // Point normals of a triangle list, for shading the untextured model.
  function pointNormals(positions, indices) {
    var normals = new Float32Array(positions.length);
    for (var t = 0; t + 2 < indices.length; t += 3) {
      var a = 3 * indices[t], b = 3 * indices[t + 1], c = 3 * indices[t + 2];
      var ux = positions[b] - positions[a], uy = positions[b + 1] - positions[a + 1], uz = positions[b + 2] - positions[a + 2];
      var vx = positions[c] - positions[a], vy = positions[c + 1] - positions[a + 1], vz = positions[c + 2] - positions[a + 2];
      var nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
      [a, b, c].forEach(function (p) { normals[p] += nx; normals[p + 1] += ny; normals[p + 2] += nz; });
    }
    return normals;
  }

  function multiply(a, b) {
    var out = new Float32Array(16);
    for (var col = 0; col < 4; ++col)
      for (var row = 0; row < 4; ++row) {
        var sum = 0;
        for (var k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
        out[col * 4 + row] = sum;
      }
    return out;
  }

  function rotationX(degrees) {
    var r = degrees * Math.PI / 180, c = Math.cos(r), s = Math.sin(r);
    return new Float32Array([1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1]);
  }

  function rotationY(degrees) {
    var r = degrees * Math.PI / 180, c = Math.cos(r), s = Math.sin(r);
    return new Float32Array([c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1]);
  }

  function perspective(fovY, aspect, near, far) {
    var f = 1 / Math.tan(fovY * Math.PI / 360);
    return new Float32Array([f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) / (near - far), -1,
                             0, 0, 2 * far * near / (near - far), 0]);
  }

  try {
    var canvas = document.getElementById('view');
    var options = {preserveDrawingBuffer: true, antialias: true};
    var gl = canvas.getContext('webgl2', options);
    if (!gl) {
      gl = canvas.getContext('webgl', options) || canvas.getContext('experimental-webgl', options);
      if (gl && !gl.getExtension('OES_element_index_uint')) gl = null;
    }
    if (!gl) {
      report('no-webgl', 'This browser cannot draw the model ' + modelName + ' (no WebGL).');
      return;
    }

    var positions = new Float32Array(bytesOf('positions').buffer);
    var indices = new Uint32Array(bytesOf('indices').buffer);
    var uvBytes = bytesOf('uvs');
    var textureBlock = document.getElementById('texture');
    var textured = !!(uvBytes && textureBlock);

    // Centred on its bounding box and scaled so that the box's half diagonal is 1.
    var low = [Infinity, Infinity, Infinity], high = [-Infinity, -Infinity, -Infinity];
    for (var i = 0; i < positions.length; i += 3)
      for (var k = 0; k < 3; ++k) {
        low[k] = Math.min(low[k], positions[i + k]);
        high[k] = Math.max(high[k], positions[i + k]);
      }
    var centre = [0, 0, 0], radius = 0;
    for (k = 0; k < 3; ++k) {
      centre[k] = positions.length ? (low[k] + high[k]) / 2 : 0;
      radius += positions.length ? Math.pow((high[k] - low[k]) / 2, 2) : 0;
    }
    radius = Math.sqrt(radius) || 1;
    var fitting = new Float32Array([1 / radius, 0, 0, 0, 0, 1 / radius, 0, 0, 0, 0, 1 / radius, 0,
                                    -centre[0] / radius, -centre[1] / radius, -centre[2] / radius, 1]);
    var fovY = 30, distance = 1.1 / Math.sin(fovY * Math.PI / 360);
    var projection = perspective(fovY, canvas.width / canvas.height, distance - 1.5, distance + 1.5);
    var view = new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -distance, 1]);

    var vertexSource =
      'attribute vec3 position; attribute vec2 uv; attribute vec3 normal;' +
      'uniform mat4 model; uniform mat4 viewProjection;' +
      'varying vec2 vUv; varying vec3 vNormal;' +
      'void main() { vUv = uv; vNormal = (model * vec4(normal, 0.0)).xyz;' +
      '  gl_Position = viewProjection * model * vec4(position, 1.0); }';
    var fragmentSource =
      'precision mediump float; uniform sampler2D picture; uniform bool textured;' +
      'varying vec2 vUv; varying vec3 vNormal;' +
      'void main() { if (textured) { gl_FragColor = texture2D(picture, vUv); return; }' +
      '  float light = 0.3 + 0.7 * abs(normalize(vNormal).z);' +
      '  gl_FragColor = vec4(vec3(0.75 * light), 1.0); }';
    var program = gl.createProgram();
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, vertexSource));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, fragmentSource));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);

    function attribute(name, data, size) {
      var location = gl.getAttribLocation(program, name);
      if (location < 0) return;
      if (!data) {
        gl.disableVertexAttribArray(location);
        return;
      }
      var buffer = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
      gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
      gl.enableVertexAttribArray(location);
      gl.vertexAttribPointer(location, size, gl.FLOAT, false, 0, 0);
    }
    attribute('position', positions, 3);
    attribute('uv', textured ? new Float32Array(uvBytes.buffer) : null, 2);
    attribute('normal', textured ? null : pointNormals(positions, indices), 3);
    var indexBuffer = gl.createBuffer();
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, indexBuffer);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.STATIC_DRAW);

    var modelLocation = gl.getUniformLocation(program, 'model');
    gl.uniformMatrix4fv(gl.getUniformLocation(program, 'viewProjection'), false, multiply(projection, view));
    gl.uniform1i(gl.getUniformLocation(program, 'textured'), textured ? 1 : 0);
    gl.uniform1i(gl.getUniformLocation(program, 'picture'), 0);
    gl.enable(gl.DEPTH_TEST);
    gl.clearColor(35 / 255, 35 / 255, 35 / 255, 1);

    var turnX = 0, turnY = 0, dragging = false, lastX = 0, lastY = 0, drawn = false;

    function frame() {
      try {
        if (!dragging && !still) turnY += 0.1;
        var model = multiply(multiply(rotationX(turnX), rotationY(turnY)), fitting);
        gl.uniformMatrix4fv(modelLocation, false, model);
        gl.viewport(0, 0, canvas.width, canvas.height);
        gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
        gl.drawElements(gl.TRIANGLES, indices.length, gl.UNSIGNED_INT, 0);
        if (!drawn) {
          var problem = gl.getError();
          if (problem !== gl.NO_ERROR) throw new Error('WebGL error ' + problem);
          drawn = true;
          report('ok');
        }
        window.requestAnimationFrame(frame);
      } catch (e) {
        report('error', 'The model ' + modelName + ' could not be drawn: ' + e.message);
      }
    }

    canvas.addEventListener('mousedown', function (event) {
      dragging = true;
      lastX = event.clientX;
      lastY = event.clientY;
    });
    window.addEventListener('mousemove', function (event) {
      if (!dragging) return;
      turnY += (lastX - event.clientX) / 4;
      turnX -= (lastY - event.clientY) / 4;
      lastX = event.clientX;
      lastY = event.clientY;
    });
    window.addEventListener('mouseup', function () { dragging = false; });

    // The first frame is drawn at once, not at the next animation frame:
    // the status is then known as soon as the page has loaded.
    if (!textured) {
      frame();
      return;
    }
    var image = new Image();
    image.onload = function () {
      try {
        var texture = gl.createTexture();
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, texture);
        // Texture coordinates have v up; pictures are stored top row first.
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, image);
        // No mipmaps and clamped edges: pictures of any size work in WebGL 1 too.
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        frame();
      } catch (e) {
        report('error', 'The texture of ' + modelName + ' could not be used: ' + e.message);
      }
    };
    image.onerror = function () { report('error', 'The texture of ' + modelName + ' could not be read.'); };
    image.src = 'data:image/jpeg;base64,' + textureBlock.textContent.replace(/\s+/g, '');
  } catch (e) {
    report('error', 'The model ' + modelName + ' could not be shown: ' + e.message);
  }
})();
)JS";

// The script lays a Float32Array or Uint32Array straight over the decoded bytes, without
// converting them, so the layout here must be exactly what those arrays expect. Index 1 becomes 01
// 00 00 00 and the float 1.0 becomes 00 00 80 3F.
template <typename T> QByteArray littleEndianBytes(const std::vector<T>& values)
{
    // Both the copy into a quint32 and the step of four below rely on this size; a double or a
    // 64-bit index would be cut in half.
    static_assert(sizeof(T) == 4, "four-byte values only");
    // Left uninitialized because the loop writes every byte: four for each value.
    QByteArray bytes(static_cast<int>(values.size() * 4), Qt::Uninitialized);
    char* out = bytes.data();
    for (const T& v : values) {
        quint32 bits;
        // Copies the bit pattern, not the number: 1.0f has to stay 0x3F800000, where a cast to an
        // integer would give 1.
        std::memcpy(&bits, &v, 4);
        // Swaps bytes only on a big-endian host, so the page comes out the same wherever it is
        // made.
        qToLittleEndian(bits, out);
        out += 4;
    }
    return bytes;
}

// A data block: base64 in lines of 76 characters, which no HTML parser reads as markup.
QByteArray dataBlock(const char* id, const QByteArray& bytes)
{
    const QByteArray text = bytes.toBase64();
    // With this type the browser keeps the content as plain data and does not run it. The id goes
    // in unescaped, so it must be a fixed plain word, as in the calls below.
    QByteArray out = QByteArray("<script type=\"application/octet-stream\" id=\"") + id + "\">\n";
    // Room for the text, one line end per 76 characters and the tags, so that appending need not
    // reallocate.
    out.reserve(text.size() + text.size() / 76 + 128);
    // The last line takes what is left: 100 characters give lines of 76 and 24. Empty input gives
    // a block without lines, which the script decodes to an array of length zero. The script
    // strips the line ends before decoding.
    for (int i = 0; i < text.size(); i += 76) {
        out += text.mid(i, 76);
        out += '\n';
    }
    out += "</script>\n";
    return out;
}

QByteArray html(const QString& text)
{
    // Escapes the angle brackets, the ampersand and the double quote, but not the single quote, so
    // attributes built with it must be in double quotes. The UTF-8 result matches the charset the
    // page declares.
    return text.toHtmlEscaped().toUtf8();
}

// A link to a file beside the page: the name percent-encoded (a "#" or "?"
// in it must not end the path), then escaped for the attribute.
QByteArray fileLink(const QString& file)
{
    // For "cup #2.obj" this gives "cup%20%232.obj". Characters outside ASCII are encoded as their
    // UTF-8 bytes.
    const QByteArray encoded = QUrl::toPercentEncoding(file);
    // The encoded name is pure ASCII, so reading it as Latin-1 loses nothing. The visible text is
    // the plain file name.
    return "<a href=\"" + html(QString::fromLatin1(encoded)) + "\">" + html(file) + "</a>";
}

} // namespace

QByteArray scriptString(const QString& name)
{
    // The quotes are part of the result, so a caller puts it into a script as a finished string
    // literal and adds none of its own.
    QByteArray out = "\"";
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u == '"' || u == '\\') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u < 0x20 || u == '<' || u == '>' || u == '&' || u == '\'' || u == 0x2028 || u == 0x2029) {
            // Escaped as code points: no "</script>" and no line end can come out of a name.
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0')).toLatin1();
        } else {
            out += QString(c).toUtf8();
        }
    }
    out += '"';
    return out;
}

PageModel pageModelOf(vtkPolyData* mesh, const QByteArray& jpeg)
{
    PageModel model;
    // Without a mesh all arrays stay empty, and publishPage() still makes a valid page that draws
    // nothing.
    if (!mesh)
        return model;
    const vtkIdType points = mesh->GetNumberOfPoints();
    // Three floats a point, so point i starts at 3 * i; the script computes the same offset from
    // each index.
    model.positions.reserve(static_cast<size_t>(points) * 3);
    double p[3];
    for (vtkIdType i = 0; i < points; ++i) {
        mesh->GetPoint(i, p);
        // Narrowed to float because WebGL reads vertex attributes as 32-bit values.
        for (double c : p)
            model.positions.push_back(static_cast<float>(c));
    }
    vtkDataArray* tc = mesh->GetPointData() ? mesh->GetPointData()->GetTCoords() : nullptr;
    // Positions and coordinates are read with the same index, so there must be exactly one pair
    // for each point. With 100 points and 99 tuples, or with no picture, both uvs and jpeg stay
    // empty and the model is drawn grey.
    if (!jpeg.isEmpty() && tc && tc->GetNumberOfComponents() >= 2 && tc->GetNumberOfTuples() == points) {
        // Set only together with the coordinates, so a picture that nothing could be mapped with
        // does not swell the page.
        model.jpeg = jpeg;
        model.uvs.reserve(static_cast<size_t>(points) * 2);
        for (vtkIdType i = 0; i < points; ++i) {
            // Only the first two components are used; a third one is dropped.
            model.uvs.push_back(static_cast<float>(tc->GetComponent(i, 0)));
            model.uvs.push_back(static_cast<float>(tc->GetComponent(i, 1)));
        }
    }
    // Only polygons are taken over. Lines, single vertices and triangle strips of the mesh do not
    // reach the page.
    vtkCellArray* polys = mesh->GetPolys();
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    // Exact for a mesh of triangles; larger polygons add more indices and let the vector grow.
    model.indices.reserve(static_cast<size_t>(mesh->GetNumberOfPolys()) * 3);
    for (polys->InitTraversal(); polys->GetNextCell(n, ids);) {
        // A fan, so that a polygon of any size is drawn.
        for (vtkIdType k = 1; k + 1 < n; ++k) {
            // All triangles share the first corner: a quad 4, 5, 6, 7 gives 4, 5, 6 and 4, 6, 7,
            // and n corners give n - 2 triangles in the same winding. A cell with fewer than three
            // corners adds none. The fan follows the outline only for convex polygons. The indices
            // are 32 bits wide to match the script's Uint32Array and its UNSIGNED_INT draw call.
            model.indices.push_back(static_cast<std::uint32_t>(ids[0]));
            model.indices.push_back(static_cast<std::uint32_t>(ids[k]));
            model.indices.push_back(static_cast<std::uint32_t>(ids[k + 1]));
        }
    }
    return model;
}

QByteArray publishPage(const PageModel& model, const QString& name)
{
    // This one answer governs the picture link and both texture blocks. The script decides for
    // itself by looking for the two blocks, so they have to be written together or not at all.
    const bool textured = !model.uvs.empty() && !model.jpeg.isEmpty();
    QByteArray page;
    // Four bytes a value, and base64 makes four characters of three bytes: 3000 values are 12000
    // bytes and 16000 characters. The last term is for the markup and script. It is an estimate
    // that only saves reallocations, so it need not be exact.
    page.reserve(static_cast<int>((model.positions.size() + model.uvs.size() + model.indices.size()) * 4 * 4 / 3 +
                                  model.jpeg.size() * 4 / 3 + 16384));
    // The charset stands before the title, so the name in it is already read as UTF-8.
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<title>" + html(name) + "</title>\n";
    // The download line lies over the foot of the canvas, so that the page
    // is exactly the viewer's size and never scrolls.
    page += "<style>body { margin: 0; background: #232323; color: #dddbdb; font-family: sans-serif; } "
            "#frame { position: relative; width: 780px; height: 420px; } canvas { display: block; } "
            "#fallback { position: absolute; left: 0; right: 0; bottom: 0; margin: 0; padding: 4px; "
            "text-align: center; font-size: 12px; } a { color: #d4e3e9; }</style>\n";
    // The script changes this status to "ok", "error" or "no-webgl". If it stays at "loading", the
    // script has not run or the picture has not arrived yet.
    page += "</head>\n<body data-status=\"loading\">\n<div id=\"frame\">\n";
    // The size must agree with the #frame rule above. The script takes its viewport and its aspect
    // ratio, 780 / 420 or about 1.86, from these two attributes.
    page += "<canvas id=\"view\" width=\"780\" height=\"420\"></canvas>\n";
    // The script puts its error text in front of this line by the id "fallback". As plain HTML the
    // links also work where scripts or WebGL are turned off.
    page += "<p id=\"fallback\">Download the model: " + fileLink(name + QStringLiteral(".obj"));
    if (textured)
        page += " with its texture " + fileLink(name + QStringLiteral(".jpg"));
    page += ".</p>\n</div>\n";
    // The blocks must stand before the viewer: an inline script runs as soon as the parser reaches
    // it and would not find elements that come later.
    page += dataBlock("positions", littleEndianBytes(model.positions));
    page += dataBlock("indices", littleEndianBytes(model.indices));
    if (textured) {
        page += dataBlock("uvs", littleEndianBytes(model.uvs));
        // The JPEG goes in as it is, without being decoded. The script puts the block's base64
        // text into a data address, and the browser decodes the picture.
        page += dataBlock("texture", model.jpeg);
    }
    // Declared ahead of the viewer, which uses modelName in its messages. The name goes through
    // scriptString() and not html(), because entities are not resolved inside a script element.
    page += "<script>\nvar modelName = " + scriptString(name) + ";";
    // Inserted without escaping, so the viewer's text must never contain a closing script tag, not
    // even in a string or a comment: the HTML parser would end the script there.
    page += viewerScript;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

} // namespace gui
} // namespace hv
