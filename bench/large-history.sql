-- A large history for the benchmarks: 10^6 runs over the last 365 days, two
-- to a millisecond, and 500 prompts; inputs of 200 and results of 300
-- characters; every tenth run without a saved prompt. Fed to sqlite3 on the
-- database file of a running morvantix-headless.
PRAGMA busy_timeout = 30000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499)
INSERT INTO prompts (id, name, prompt, "order", created_at, updated_at)
  SELECT printf('prompt-%03d', i), printf('Prompt %d', i), 'Improve the writing: {{input}}', i, 0, 0 FROM n;
WITH RECURSIVE
  text(t) AS (SELECT 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est laborum.'),
  now(ms) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000),
  n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999)
INSERT INTO prompt_runs (id, prompt_id, prompt_name, prompt_text, input_text, result_text, provider, model,
    tokens_total, tokens_input, tokens_output, duration_ms, ttft_ms, created_at)
  SELECT lower(hex(randomblob(16))),
    CASE WHEN i % 10 = 0 THEN NULL ELSE printf('prompt-%03d', i % 500) END,
    CASE WHEN i % 10 = 0 THEN 'Quick Prompt' ELSE printf('Prompt %d', i % 500) END,
    'Improve the writing: {{input}}', substr(t, 1 + i % 50, 200), substr(t, 1 + i % 70, 300),
    CASE i % 3 WHEN 0 THEN 'openrouter' ELSE 'openai' END,
    CASE i % 4 WHEN 0 THEN 'gpt-5-nano' WHEN 1 THEN 'gpt-5-mini' WHEN 2 THEN 'gpt-5.2' ELSE 'anthropic/claude-sonnet-4' END,
    150, 100, 50, 800 + i % 700, CASE WHEN i % 5 = 0 THEN NULL ELSE 200 + i % 300 END,
    ms - (i / 2) * 63072
  FROM n, text, now;
COMMIT;
