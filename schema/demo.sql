-- A demo site group for the default templates: three domains under
-- .localhost, one per home-page layout (12, 13, 21), with categories,
-- Chinese articles (one category long enough to page through, one empty,
-- a few reposts), ads and footer code. All text was written for this
-- project.
--
-- Load it once into a site database, after schema/site.sql, with the
-- kernel's demo port set first:
--   (echo "SET @port=8080;"; cat schema/demo.sql) | mariadb ... quillon
-- scripts/demo does this.

SET NAMES utf8mb4;
SET @port = IFNULL(@port, 8080);

CREATE TEMPORARY TABLE `demo_para` (`n` INT PRIMARY KEY, `p` TEXT);
INSERT INTO `demo_para` VALUES
(0, '清晨的街道还没有完全醒来，早点铺的蒸笼已经冒出白气。老板熟练地把包子一个个码进笼屉，招呼着第一批赶路的客人。'),
(1, '生活里的许多美好，往往藏在最不起眼的地方：一杯刚泡好的茶，一页读到一半的书，一段没有目的的散步。'),
(2, '这座小城不大，骑上自行车半个小时就能从东头到西头。河边的柳树抽出新芽的时候，整条街都变得柔和起来。'),
(3, '做菜最要紧的是耐心。火候、调味和时间，少了哪一样，味道都会差上一截。慢慢来，厨房会回报你的用心。'),
(4, '旧书店里总有一股纸张特有的气味。书架一直顶到天花板，偶尔能在角落里翻到一本早已绝版的好书。'),
(5, '绿茶讲究一个“鲜”字。水温不宜太高，八十度左右最好；茶叶在杯中慢慢舒展，清香也就一点点散开。'),
(6, '阳台虽小，也能种出一片绿意。薄荷、月季和几盆多肉，只要阳光充足、浇水得当，就会长得很好。'),
(7, '周末不必走远。沿着老街慢慢走，看看两旁的木门和青石板，累了就在街角的小店里坐一坐。'),
(8, '跑步最难的是开始，其次是坚持。把目标定得小一些，每天多跑一点点，几个月后回头看，变化会很明显。'),
(9, '菜市场是一座城市最有烟火气的地方。讨价还价的声音、新鲜蔬菜的颜色，都让人觉得日子踏实可靠。'),
(10, '拍照不一定要昂贵的相机。留心光线和构图，用手机也能记下许多动人的瞬间。'),
(11, '家不需要多大，干净、明亮、有人等你回来，就已经足够。');

CREATE TEMPORARY TABLE `demo_pre` (`n` INT PRIMARY KEY, `t` VARCHAR(64));
INSERT INTO `demo_pre` VALUES
(0, '春天里的'), (1, '周末的'), (2, '一个人的'), (3, '老城区的'), (4, '清晨的'),
(5, '雨后的'), (6, '秋天的'), (7, '慢下来的'), (8, '深夜的'), (9, '晴朗午后的');

CREATE TEMPORARY TABLE `demo_sub` (`n` INT PRIMARY KEY, `t` VARCHAR(64));
INSERT INTO `demo_sub` VALUES
(0, '菜市场'), (1, '一杯清茶'), (2, '旧书店'), (3, '小厨房'), (4, '阳台花园'),
(5, '跑步路线'), (6, '街角面馆'), (7, '河边散步'), (8, '手工小物'), (9, '家常便饭'), (10, '老照片');

-- The three demo sites. `url` carries the demo port so that article links
-- work in a browser; each site uses another of the ten article paths.
INSERT INTO `domains` (`domain`,`team`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,`title`,`footer`,`work`,`title_num`) VALUES
('demo12.localhost', 0, 'index12.html', 'list.html', 'content.html',
 CONCAT('http://www.demo12.localhost:', @port, '/news?id='), 12, '小城生活志',
 '<p>小城生活志 · 记录街巷里的日常 · <a href="/">回到首页</a></p>', 'yes', 8),
('demo13.localhost', 1, 'index13.html', 'list.html', 'content.html',
 CONCAT('http://www.demo13.localhost:', @port, '/info?id='), 13, '茶与书',
 '<p>茶与书 · 一壶茶，一本书，一个安静的下午</p>', 'yes', 8),
('demo21.localhost', 2, 'index21.html', 'list.html', 'content.html',
 CONCAT('http://www.demo21.localhost:', @port, '/read?id='), 21, '周末去哪儿',
 '<p>周末去哪儿 · 不必远行，也能发现身边的风景</p>', 'yes', 8);

-- The template sets a new domain can be given (the manager copies one).
INSERT INTO `templates` (`index_tem`,`list_tem`,`content_tem`,`index_list_model`)
SELECT t.i, 'list.html', 'content.html', t.m FROM (
  SELECT 'index12.html' AS i, 12 AS m UNION ALL SELECT 'index13.html', 13 UNION ALL SELECT 'index21.html', 21
) t WHERE NOT EXISTS (SELECT 1 FROM `templates` x WHERE x.`index_tem` = t.i);

-- Eight categories per site, in this order.
CREATE TEMPORARY TABLE `demo_cat` (`domain` VARCHAR(64), `pos` INT, `word` VARCHAR(64));
INSERT INTO `demo_cat` VALUES
('demo12.localhost', 1, '生活'), ('demo12.localhost', 2, '美食'), ('demo12.localhost', 3, '家居'),
('demo12.localhost', 4, '散步'), ('demo12.localhost', 5, '早餐'), ('demo12.localhost', 6, '城市'),
('demo12.localhost', 7, '手工'), ('demo12.localhost', 8, '健康'),
('demo13.localhost', 1, '茶艺'), ('demo13.localhost', 2, '绿茶'), ('demo13.localhost', 3, '阅读'),
('demo13.localhost', 4, '旧书'), ('demo13.localhost', 5, '书店'), ('demo13.localhost', 6, '摄影'),
('demo13.localhost', 7, '花草'), ('demo13.localhost', 8, '园艺'),
('demo21.localhost', 1, '旅行'), ('demo21.localhost', 2, '老街'), ('demo21.localhost', 3, '周末'),
('demo21.localhost', 4, '跑步'), ('demo21.localhost', 5, '运动'), ('demo21.localhost', 6, '月季'),
('demo21.localhost', 7, '菜市场'), ('demo21.localhost', 8, '家常菜');

INSERT INTO `words` (`word`, `num`)
SELECT DISTINCT c.`word`, 0 FROM `demo_cat` c
WHERE NOT EXISTS (SELECT 1 FROM `words` w WHERE w.`word` = c.`word`);

INSERT INTO `sorts` (`word_id`,`domain_id`,`word`)
SELECT w.`id`, d.`id`, w.`word`
FROM `demo_cat` c JOIN `domains` d ON d.`domain` = c.`domain` JOIN `words` w ON w.`word` = c.`word`
ORDER BY d.`id`, c.`pos`;

UPDATE `words` w SET w.`num` = (SELECT COUNT(*) FROM `sorts` s WHERE s.`word_id` = w.`id`)
WHERE w.`word` IN (SELECT `word` FROM `demo_cat`);

-- Articles: the first category of each site gets 72 (three list pages), the
-- others a few each, the last none. Ids grow with the date, as the writer's
-- would.
INSERT INTO `article` (`date`,`word_id`,`domain_id`,`is_reprint`,`title`,`txt`,`reprint_url`)
WITH RECURSIVE `seq` (`n`) AS (SELECT 1 UNION ALL SELECT `n` + 1 FROM `seq` WHERE `n` < 72)
SELECT DATE_SUB(CURDATE(), INTERVAL (72 - q.`n`) DAY),
       w.`id`, d.`id`, 0,
       CONCAT(p.`t`, s.`t`, CASE WHEN q.`n` > 11 THEN CONCAT('（', q.`n` DIV 11, '）') ELSE '' END),
       CONCAT('<p>', a.`p`, '</p><p>', b.`p`, '</p><p>', c2.`p`, '</p>'),
       NULL
FROM `seq` q
JOIN `demo_cat` c ON q.`n` <= CASE c.`pos` WHEN 1 THEN 72 WHEN 8 THEN 0 ELSE 2 + c.`pos` END
JOIN `domains` d ON d.`domain` = c.`domain`
JOIN `words` w ON w.`word` = c.`word`
JOIN `demo_pre` p ON p.`n` = (q.`n` + c.`pos` + d.`id`) % 10
JOIN `demo_sub` s ON s.`n` = (q.`n` * 3 + c.`pos`) % 11
JOIN `demo_para` a ON a.`n` = (q.`n` + c.`pos`) % 12
JOIN `demo_para` b ON b.`n` = (a.`n` + 1 + q.`n` % 5) % 12
JOIN `demo_para` c2 ON c2.`n` = (a.`n` + 7 + q.`n` % 4) % 12
ORDER BY q.`n`, d.`id`, c.`pos`;

-- A few reposts on the layout-21 site of articles from the layout-12 site.
INSERT INTO `article` (`date`,`word_id`,`domain_id`,`is_reprint`,`title`,`txt`,`reprint_url`)
SELECT CURDATE(), s21.`word_id`, d21.`id`, 1, a.`title`, a.`txt`, CONCAT(d12.`url`, a.`id`)
FROM `domains` d12
JOIN `article` a ON a.`domain_id` = d12.`id`
JOIN `domains` d21 ON d21.`domain` = 'demo21.localhost'
JOIN `sorts` s21 ON s21.`domain_id` = d21.`id` AND s21.`word` = '周末'
WHERE d12.`domain` = 'demo12.localhost'
ORDER BY a.`id` DESC LIMIT 3;

-- Ads and the common footer code: self-contained markup, nothing fetched
-- from elsewhere.
INSERT INTO `ad` (`id`,`bannerad`,`rightad`,`contentad`) VALUES (1,
 '<div style="padding:14px 18px;border:1px dashed #c0392b;border-radius:10px;color:#c0392b;background:rgba(192,57,43,.06)">横幅广告位 · 这里展示站群统一的横幅广告</div>',
 '<div style="padding:18px;border:1px dashed #8e44ad;border-radius:10px;color:#8e44ad">侧栏广告位<br><small>300 × 250</small></div>',
 '<div style="padding:12px;border:1px dashed #2c7be5;border-radius:8px;color:#2c7be5">文中广告位 · 内容页正文上方</div>')
ON DUPLICATE KEY UPDATE `bannerad`=VALUES(`bannerad`), `rightad`=VALUES(`rightad`), `contentad`=VALUES(`contentad`);

UPDATE `footers` SET `footercode` =
 '<p style="margin:0;padding:10px;text-align:center;font-size:13px;color:#888">本演示站群的全部文字均为示例内容 · 由 Quillon 提供服务</p>'
WHERE `id` = 1;

-- Serve at once with the loops running; keep each site at its eight
-- categories.
UPDATE `config` SET `init` = 1, `title_num` = 8 WHERE `id` = 1;

DROP TEMPORARY TABLE `demo_para`;
DROP TEMPORARY TABLE `demo_pre`;
DROP TEMPORARY TABLE `demo_sub`;
DROP TEMPORARY TABLE `demo_cat`;
