import type { PullRequest, Repo, Review, Settings } from '../api/types';

export function makePr(id: number, overrides: Partial<PullRequest> = {}): PullRequest {
  return {
    id,
    repo_id: 1,
    pr_number: id * 10,
    pr_title: `Title of PR ${id}`,
    pr_url: `https://github.com/acme/widgets/pull/${id * 10}`,
    author_handle: 'alice',
    session_id: null,
    head_sha: null,
    ignored: false,
    closed: false,
    github_repo: 'acme/widgets',
    latest_review_status: 'completed',
    latest_review_id: id * 100,
    skipped: null,
    ...overrides,
  };
}

export function makeRepo(id: number, githubRepo: string): Repo {
  return {
    id,
    github_repo: githubRepo,
    local_path: `/home/me/src/${githubRepo.split('/')[1]}`,
    poll_error: null,
    polls_resume_at: null,
  };
}

/** A review of an older build: nothing known beyond its status and times. */
export function makeReview(id: number, overrides: Partial<Review> = {}): Review {
  return {
    id,
    pr_id: 1,
    model: null,
    status: 'completed',
    created_at: '2024-01-01T00:00:00Z',
    completed_at: null,
    checkout: null,
    head_sha: null,
    model_used: null,
    duration_ms: null,
    num_turns: null,
    input_tokens: null,
    output_tokens: null,
    cost_usd: null,
    refused_tool_calls: null,
    refused_calls: [],
    error: null,
    session_id: null,
    confinement: null,
    since_sha: null,
    ...overrides,
  };
}

/** Every setting at its default, with the given ones changed. */
export function makeSettings(overrides: Partial<Settings> = {}): Settings {
  return {
    reviewer_access: 'read-only',
    reviews_at_once: 2,
    start_at_login: false,
    notifications: true,
    keep_reviews_days: 180,
    daily_limit_usd: null,
    review_limit_usd: null,
    ...overrides,
  };
}
