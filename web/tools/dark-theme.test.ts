import { describe, expect, it } from "vitest";
import { buildDarkStylesheet, greyedColour, greyOutBluishColours, type Rgb } from "./dark-theme";

describe("greyedColour", () => {
  it.each<[string, Rgb, Rgb]>([
    ["the kit's indigo primary becomes white", [159, 168, 218], [255, 255, 255]],
    ["a light blue becomes the grey of its lightness", [144, 202, 249], [197, 197, 197]],
    ["a dark blue likewise", [1, 87, 155], [78, 78, 78]],
    ["cyan at hue 180 counts", [0, 200, 200], [100, 100, 100]],
    ["a purple past hue 260 stays", [206, 147, 216], [206, 147, 216]],
    ["a near-grey blue (spread 40) stays", [100, 110, 140], [100, 110, 140]],
    ["a spread of 41 counts", [100, 110, 141], [121, 121, 121]],
    ["a green whose largest channel is not blue stays", [60, 200, 190], [60, 200, 190]],
    ["red stays", [244, 68, 53], [244, 68, 53]],
    ["white stays", [255, 255, 255], [255, 255, 255]],
  ])("%s", (_name, input, output) => {
    expect(greyedColour(input)).toEqual(output);
  });
});

describe("greyOutBluishColours", () => {
  it.each([
    ["hex, upper case", "a{color:#9FA8DA}", "a{color:#ffffff}"],
    ["rgba keeps its alpha", ".x{background: rgba(159, 168, 218, 0.16)}", ".x{background: rgba(255, 255, 255, 0.16)}"],
    ["rgb", "a{border-color:rgb(144,202,249)}", "a{border-color:rgb(197, 197, 197)}"],
    ["short hex", "a{color:#08c}", "a{color:#666666}"],
    ["hex with alpha keeps it", "a{color:#90caf980}", "a{color:#c5c5c580}"],
    ["several in one value", "a{box-shadow:0 0 0 1px #90caf9, inset 0 0 0 2px #f44435}", "a{box-shadow:0 0 0 1px #c5c5c5, inset 0 0 0 2px #f44435}"],
    ["variables", ":root{--primary-color: #9FA8DA;--x:#121212}", ":root{--primary-color: #ffffff;--x:#121212}"],
    ["selectors stay", "#add, .p-x{color:red}", "#add, .p-x{color:red}"],
  ])("%s", (_name, css, expected) => {
    expect(greyOutBluishColours(css)).toBe(expected);
  });

  it("drops the font faces, which the light stylesheet already declares", () => {
    const css = '@font-face { font-family: Roboto; src: url("./fonts/r.woff2") }\na{color:#9fa8da}';
    expect(buildDarkStylesheet(css)).toBe("\na{color:#ffffff}");
  });
});
