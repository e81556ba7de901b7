import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { forgetImage } from "../imageCache";
import { readFile } from "../invoke";
import { fakeIntersection } from "../../test/intersection";
import { LocalImage } from "./LocalImage";

vi.mock("../invoke", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../invoke")>()),
  readFile: vi.fn(),
}));

let made: Blob[];
let revoked: string[];

beforeEach(() => {
  made = [];
  revoked = [];
  vi.mocked(readFile).mockReset();
  URL.createObjectURL = vi.fn((blob: Blob) => {
    made.push(blob);
    return `blob:${made.length}`;
  });
  URL.revokeObjectURL = vi.fn((url: string) => {
    revoked.push(url);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("LocalImage", () => {
  it.each([
    ["/r/G/thumbnails/a.png", "image/png"],
    ["/r/G/thumbnails/A.JPG", "image/jpeg"],
    ["/r/G/thumbnails/a.webp", "image/webp"],
    ["/r/G/thumbnails/a.GIF", "image/gif"],
    ["/r/G/thumbnails/noext", "image/jpeg"],
  ])("reads %s and shows it as %s", async (path, type) => {
    vi.mocked(readFile).mockResolvedValue(new Uint8Array([1, 2, 3]));
    render(<LocalImage src={path} alt="cover" />);
    expect(await screen.findByRole("img", { name: "cover" })).toHaveAttribute("src", "blob:1");
    expect(readFile).toHaveBeenCalledWith(path);
    expect(made[0].type).toBe(type);
    expect(made[0].size).toBe(3);
  });

  it("shows a web address unchanged without reading", () => {
    render(<LocalImage src="https://sb.test/api/Gallery/S/thumbnails/a.jpg" alt="cover" />);
    expect(screen.getByRole("img", { name: "cover" })).toHaveAttribute(
      "src",
      "https://sb.test/api/Gallery/S/thumbnails/a.jpg",
    );
    expect(readFile).not.toHaveBeenCalled();
  });

  it("shows the placeholder for an empty source", () => {
    render(<LocalImage src="" alt="cover" />);
    expect(screen.getByTestId("image-placeholder")).toBeInTheDocument();
    expect(readFile).not.toHaveBeenCalled();
  });

  it("shows the placeholder and a console line when the read fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.mocked(readFile).mockRejectedValue("failed to open file: No such file or directory");
    render(<LocalImage src="/r/G/thumbnails/gone.jpg" alt="cover" />);
    expect(await screen.findByTestId("image-placeholder")).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith(
      "Failed to load image:",
      "/r/G/thumbnails/gone.jpg",
      "failed to open file: No such file or directory",
    );
  });

  it("drops a read that answers after the source changed and releases its addresses", async () => {
    let answerFirst!: (b: Uint8Array) => void;
    vi.mocked(readFile)
      .mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)))
      .mockResolvedValueOnce(new Uint8Array([9]));
    const { rerender, unmount } = render(<LocalImage src="/r/first.jpg" alt="pic" />);
    rerender(<LocalImage src="/r/second.png" alt="pic" />);
    expect(await screen.findByRole("img", { name: "pic" })).toHaveAttribute("src", "blob:1");

    answerFirst(new Uint8Array([1]));
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByRole("img", { name: "pic" })).toHaveAttribute("src", "blob:1");
    expect(made.map((b) => b.type)).toEqual(["image/png"]);

    unmount();
    expect(revoked).toEqual(["blob:1"]);
  });

  it("keeps one image element from loading to shown, and for the next picture", async () => {
    let answer!: (b: Uint8Array) => void;
    vi.mocked(readFile).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { rerender } = render(<LocalImage src="/r/a.jpg" alt="pic" />);
    const element = screen.getByTestId("image-loading");
    expect(element.tagName).toBe("IMG");
    expect(element).not.toHaveAttribute("src");

    answer(new Uint8Array([1]));
    expect(await screen.findByRole("img", { name: "pic" })).toBe(element);
    expect(element).toHaveAttribute("src", "blob:1");

    // A reused card: the old picture goes at once, the element stays.
    rerender(<LocalImage src="/r/b.jpg" alt="pic" />);
    expect(screen.getByTestId("image-loading")).toBe(element);
    expect(element).not.toHaveAttribute("src");
    expect(revoked).toEqual(["blob:1"]);
    answer(new Uint8Array([2]));
    await waitFor(() => expect(element).toHaveAttribute("src", "blob:2"));
  });

  it("switches to the placeholder when the picture does not decode", async () => {
    vi.mocked(readFile).mockResolvedValue(new Uint8Array([0]));
    render(<LocalImage src="/r/broken.jpg" alt="pic" />);
    const img = await screen.findByRole("img", { name: "pic" });
    img.dispatchEvent(new Event("error"));
    await waitFor(() => expect(screen.getByTestId("image-placeholder")).toBeInTheDocument());
  });

  it("reads only once it comes near view and releases its address when far again", async () => {
    const view = fakeIntersection();
    vi.mocked(readFile).mockResolvedValue(new Uint8Array([1, 2]));
    render(<LocalImage src="/r/G/thumbnails/a.jpg" alt="pic" />);
    view.reach(() => false);
    expect(screen.getByTestId("image-loading")).toBeInTheDocument();
    expect(readFile).not.toHaveBeenCalled();

    view.reach(() => true);
    expect(await screen.findByRole("img", { name: "pic" })).toHaveAttribute("src", "blob:1");

    view.reach(() => false);
    expect(screen.queryByRole("img")).toBeNull();
    expect(revoked).toEqual(["blob:1"]);

    // Back in view: the kept picture, a new address, no new read.
    view.reach(() => true);
    expect(await screen.findByRole("img", { name: "pic" })).toHaveAttribute("src", "blob:2");
    expect(readFile).toHaveBeenCalledTimes(1);
  });

  it("shares one read between images of one path and keeps it for the next mount", async () => {
    let answer!: (b: Uint8Array) => void;
    vi.mocked(readFile).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const first = render(
      <>
        <LocalImage src="/r/G/thumbnails/a.jpg" alt="one" />
        <LocalImage src="/r/G/thumbnails/a.jpg" alt="two" />
      </>,
    );
    answer(new Uint8Array([7]));
    expect(await screen.findByRole("img", { name: "one" })).toHaveAttribute("src", "blob:1");
    expect(screen.getByRole("img", { name: "two" })).toHaveAttribute("src", "blob:2");
    expect(readFile).toHaveBeenCalledTimes(1);
    first.unmount();
    expect(revoked.sort()).toEqual(["blob:1", "blob:2"]);

    render(<LocalImage src="/r/G/thumbnails/a.jpg" alt="again" />);
    expect(await screen.findByRole("img", { name: "again" })).toHaveAttribute("src", "blob:3");
    expect(readFile).toHaveBeenCalledTimes(1);
  });

  it("reads its file again when it changed, showing the old picture until the new one is there", async () => {
    let answer!: (b: Uint8Array) => void;
    vi.mocked(readFile)
      .mockResolvedValueOnce(new Uint8Array([1]))
      .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    render(<LocalImage src="/cfg/watermark.png" alt="mark" />);
    const img = await screen.findByRole("img", { name: "mark" });
    expect(img).toHaveAttribute("src", "blob:1");

    act(() => forgetImage("/cfg/watermark.png"));
    expect(readFile).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("img", { name: "mark" })).toHaveAttribute("src", "blob:1");
    answer(new Uint8Array([2, 2]));
    await waitFor(() => expect(img).toHaveAttribute("src", "blob:2"));
    expect(made[1].size).toBe(2);
    expect(revoked).toEqual(["blob:1"]);
  });

  it("makes no address for a shared read that answers after the element went away", async () => {
    let answer!: (b: Uint8Array) => void;
    vi.mocked(readFile).mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const gone = render(<LocalImage src="/r/G/thumbnails/a.jpg" alt="gone" />);
    render(<LocalImage src="/r/G/thumbnails/a.jpg" alt="stays" />);
    gone.unmount();
    answer(new Uint8Array([7]));
    expect(await screen.findByRole("img", { name: "stays" })).toHaveAttribute("src", "blob:1");
    expect(made).toHaveLength(1);
  });
});
