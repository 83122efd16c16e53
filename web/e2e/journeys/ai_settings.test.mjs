// Choosing a model for the AI features: the page shows offline mode, saves an endpoint, a
// model and a key (which comes back masked, and is kept when the masked form is saved again),
// and tests the connection as typed, with the service's verdict shown; only a passed test
// makes it "configured".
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
    // Saved is not yet working: "configured" waits for a passed test.
    await page.getByText("已填写模型 qwen2.5:7b，尚未测试连接").waitFor();
    assert.equal(await page.getByText("已配置模型").count(), 0);
    assert.equal(await page.locator("[data-input=api_key]").inputValue(), "****7890");
    assert.equal(fake.settings.api_key, "sk-secret-1234567890");

    // The test takes the values as typed: they are saved first (the masked key keeps the
    // stored one), and the button says so.
    await page.locator("[data-input=model]").fill("qwen2.5:14b");
    const testButton = page.locator("[data-action=test-ai-settings]");
    assert.equal((await testButton.innerText()).trim(), "保存并测试连接");
    await testButton.click();
    await page.locator('[data-role="verdict"].good', { hasText: "连接成功：模型 qwen2.5:14b 已回答" }).waitFor();
    await page.getByText("已配置模型：qwen2.5:14b").waitFor();
    assert.equal(fake.settings.model, "qwen2.5:14b");
    assert.equal(fake.settings.api_key, "sk-secret-1234567890");
    assert.equal((await testButton.innerText()).trim(), "测试连接");
    await screenshot("ai-settings");
  } finally {
    await h.close();
    await fake.close();
  }
});
