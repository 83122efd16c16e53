// Choosing a model for the AI features: the page shows offline mode, saves an endpoint, a
// model and a key (which comes back masked, and is kept when the masked form is saved again),
// and tests the connection, with the service's verdict shown.
import { test } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../harness.mjs";
import { startFakeAi } from "../fake_ai.mjs";

test("AI settings: offline at first, a model saved with its key masked, the connection tested", async () => {
  const fake = await startFakeAi();
  const h = await startApp({ env: fake.env, prepare: fake.prepare });
  const { page, screenshot } = h;
  try {
    await page.locator('[data-section="ai"]').click();
    await page.getByText("未配置模型").waitFor();

    await page.locator("[data-action=test-ai-settings]").click();
    await page.locator('[data-role="verdict"].bad', { hasText: "尚未配置 AI 模型" }).waitFor();

    await page.locator("[data-input=base_url]").fill("http://127.0.0.1:11434/v1");
    await page.locator("[data-input=model]").fill("qwen2.5:7b");
    await page.locator("[data-input=api_key]").fill("sk-secret-1234567890");
    await page.locator("[data-action=save-ai-settings]").click();
    await page.getByText("已配置模型：qwen2.5:7b").waitFor();
    assert.equal(await page.locator("[data-input=api_key]").inputValue(), "****7890");
    assert.equal(fake.settings.api_key, "sk-secret-1234567890");

    // Saving again with the masked key keeps the stored one.
    await page.locator("[data-input=model]").fill("qwen2.5:14b");
    await page.locator("[data-action=save-ai-settings]").click();
    await page.getByText("已配置模型：qwen2.5:14b").waitFor();
    assert.equal(fake.settings.api_key, "sk-secret-1234567890");

    await page.locator("[data-action=test-ai-settings]").click();
    await page.locator('[data-role="verdict"].good', { hasText: "连接成功：模型 qwen2.5:14b 已回答" }).waitFor();
    await screenshot("ai-settings");
  } finally {
    await h.close();
    await fake.close();
  }
});
