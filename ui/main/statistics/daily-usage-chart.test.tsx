import "@testing-library/jest-dom/vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import "../../shared/i18n/i18n.ts";
import { standInForLayout } from "../../shared/testing/jsdom-layout.ts";
import { DailyUsageChart } from "./DailyUsageChart.tsx";

const week = (count: number) => Array.from({ length: 8 }, (_, index) => ({ date: `2026-06-${String(10 + index).padStart(2, "0")}`, count: index === 7 ? count : 0 }));

// jsdom lays nothing out and runs no animations: the chart gets a width, and the
// draw-in's start is recorded.
const animate = vi.fn();
beforeAll(() => {
  standInForLayout();
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 600 });
});
beforeEach(() => {
  animate.mockReset();
  Object.defineProperty(Element.prototype, "animate", { configurable: true, value: animate });
});
afterEach(() => {
  cleanup();
  delete (Element.prototype as { animate?: unknown }).animate;
});

const reveals = () => animate.mock.contexts.filter((element) => element === screen.getByTestId("chart-reveal")).length;

describe("DailyUsageChart: the draw-in", () => {
  it("plays when the chart is drawn and again for new figures, not for a pointer moving over it", () => {
    const { rerender } = render(<DailyUsageChart data={week(3)} />);
    expect(reveals()).toBe(1);
    expect(animate.mock.calls[0]![1]).toMatchObject({ duration: 1500 });
    fireEvent.mouseMove(screen.getByRole("img"), { clientX: 300 });
    rerender(<DailyUsageChart data={week(3)} />);
    expect(reveals()).toBe(1);
    rerender(<DailyUsageChart data={week(5)} />);
    expect(reveals()).toBe(2);
  });
});

describe("DailyUsageChart: days without runs and a single day", () => {
  it.each([
    ["no days", []],
    ["a week without runs", week(0)],
    ["a day without runs", [{ date: "2026-06-10", count: 0 }]],
  ])("%s: the message, no chart", (_name, data) => {
    render(<DailyUsageChart data={data} />);
    expect(screen.getByText("No usage data yet")).toBeInTheDocument();
    expect(screen.queryByRole("img")).toBeNull();
  });

  it("draws a single day as a column up to its count, not a lone dot", () => {
    render(<DailyUsageChart data={[{ date: "2026-06-10", count: 4 }]} />);
    const column = screen.getByTestId("single-day-column");
    expect(Number(column.getAttribute("height"))).toBeGreaterThan(100);
    expect(screen.getByRole("img").querySelectorAll("path")).toHaveLength(0);
  });

  it("goes from the message to the chart when runs arrive", () => {
    const { rerender } = render(<DailyUsageChart data={week(0)} />);
    rerender(<DailyUsageChart data={week(2)} />);
    expect(screen.getByRole("img").querySelectorAll("path").length).toBeGreaterThan(0);
  });
});
