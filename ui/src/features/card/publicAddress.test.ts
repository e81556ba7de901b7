import { describe, expect, it } from "vitest";
import { DEFAULT_ENDPOINT } from "../../shared/config";
import { galleryPublicUrl, publicSiteBase } from "./publicAddress";

describe("publicSiteBase", () => {
  it.each([
    ["http://localhost:5000/api/v1", "http://localhost:4200"],
    ["http://127.0.0.1:8080", "http://localhost:4200"],
    ["https://localhost/shop", "http://localhost:4200"],
    ["http://LOCALHOST:5000", "http://localhost:4200"],
    ["http://localhost:4200/api", "http://localhost:4200"],
    ["https://api.example.com:8443/shop/?q=1#x", "https://api.example.com:8443"],
    ["https://api.example.com/", "https://api.example.com"],
    ["  https://api.example.com/api  ", "https://api.example.com"],
    ["http://192.168.1.20:5000/api", "http://192.168.1.20:5000"],
    ["", DEFAULT_ENDPOINT],
    ["   ", DEFAULT_ENDPOINT],
    ["api.example.com", DEFAULT_ENDPOINT],
    ["not an address", DEFAULT_ENDPOINT],
    ["mailto:someone@example.com", DEFAULT_ENDPOINT],
  ])("%j gives %j", (endpoint, base) => {
    expect(publicSiteBase(endpoint)).toBe(base);
  });
});

describe("galleryPublicUrl", () => {
  it.each([
    ["https://x.example", "3fK9xQ2mB7aZ", "https://x.example/g/3fK9xQ2mB7aZ"],
    ["https://x.example/", "3fK9xQ2mB7aZ", "https://x.example/g/3fK9xQ2mB7aZ"],
    ["https://x.example//", "3fK9xQ2mB7aZ", "https://x.example/g/3fK9xQ2mB7aZ"],
    ["https://x.example", "a b/é?#", "https://x.example/g/a%20b%2F%C3%A9%3F%23"],
    ["https://x.example", "-_.!~*'()", "https://x.example/g/-_.!~*'()"],
  ])("%j and %j give %j", (base, id, url) => {
    expect(galleryPublicUrl(base, id)).toBe(url);
  });
});
